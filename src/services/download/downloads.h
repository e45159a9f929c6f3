#pragma once
// What happens to a file the page downloads: it is written under a private name in the user's
// download directory, takes a free final name when complete (never replacing a file), and a
// notification tells the user; a click on it shows the file in the file manager. A page
// cannot fill the disk: downloads at once are bounded and each stops before the free space
// falls below a margin.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/web_view.h"
#include "services/download/download_files.h"

namespace velmora::services::download {

using DiskSpaceQuery = std::function<std::optional<DiskSpace>(const std::string& dir)>;

struct DownloadsOptions {
    std::string app_name;       // the notifications' sender
    std::string desktop_entry;  // the notifications' desktop-file id
    std::string home;           // for the ~/Downloads fallback
    std::string icon_name;      // the notifications' icon
    std::shared_ptr<const platform::RgbaImage> icon_image;
    // The file system's own when null (tests put faults here).
    MoveNoReplace move;
    DiskSpaceQuery space;
    // The monotonic clock; std::chrono::steady_clock's when null.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class Downloads : public std::enable_shared_from_this<Downloads> {
public:
  // More at once are refused (and the user told): a page could otherwise start any number.
  static constexpr unsigned kMaxAtOnce = 8;
  // More started within kPaceWindow are refused too. The engine does not say whether the
  // user asked for a download, and a page (or a frame on a service host) may start them one
  // after another with no click at all, each small enough to end at once: the folder would
  // fill with numbered copies and the desktop with notifications. A person saving files by
  // hand stays far below this.
  static constexpr unsigned kMaxPerWindow = 30;
  static constexpr std::chrono::seconds kPaceWindow{60};

  // The notifier and launcher must outlive every download begun here.
  Downloads(platform::Notifier& notifier, platform::Launcher& launcher, DownloadsOptions options);

  // Main thread. The plan (which keeps this object alive) for one download, or nullopt
  // (nothing is saved, the user is told) when no download directory can be had, too many
  // downloads run, or the announced size would not leave the free-space margin.
  std::optional<platform::DownloadPlan> begin(const platform::DownloadRequest& request);

  // Downloads begun and not yet released by the engine.
  unsigned active() const { return active_; }

private:
  struct Active;

  // A notification of ours with the program's name, entry and icon.
  platform::NotificationRequest note(const char* title, const std::string& body) const;
  void notify(const char* title, const std::string& body);
  void notify_revealing(const char* title, const std::string& body, const std::string& path);

  // A refusal for too many downloads, told to the user once until one is taken again: the
  // refusals themselves must not become a flood of notifications.
  void refuse_too_many(const char* title, const std::string& name);
  // Whether the pace allows another start now; forgets starts older than the window.
  bool within_pace();

  platform::Notifier& notifier_;
  platform::Launcher& launcher_;
  DownloadsOptions options_;
  unsigned active_ = 0;
  std::deque<std::chrono::steady_clock::time_point> recent_starts_;  // within kPaceWindow
  bool told_too_many_ = false;
};

}  // namespace velmora::services::download
