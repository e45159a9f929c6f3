#pragma once
// What happens to a file the page downloads: it is written under a private name in the user's
// download directory, takes a free final name when complete (never replacing a file), and a
// notification tells the user; a click on it shows the file in the file manager. A page
// cannot fill the disk: downloads at once are bounded and each stops before the free space
// falls below a margin.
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
};

class Downloads : public std::enable_shared_from_this<Downloads> {
public:
  // More at once are refused (and the user told): a page could otherwise start any number.
  static constexpr unsigned kMaxAtOnce = 8;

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

  platform::Notifier& notifier_;
  platform::Launcher& launcher_;
  DownloadsOptions options_;
  unsigned active_ = 0;
};

}  // namespace velmora::services::download
