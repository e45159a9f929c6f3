#pragma once
// What happens to a file the page downloads: it is written under a private name in the user's
// download directory, takes a free final name when complete (never replacing a file), and a
// notification tells the user; a click on it shows the file in the file manager.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/web_view.h"

namespace velmora::services::download {

struct DownloadsOptions {
    std::string app_name;       // the notifications' sender
    std::string desktop_entry;  // the notifications' desktop-file id
    std::string home;           // for the ~/Downloads fallback
};

class Downloads : public std::enable_shared_from_this<Downloads> {
public:
    // The notifier and launcher must outlive every download begun here.
    Downloads(platform::Notifier& notifier, platform::Launcher& launcher, DownloadsOptions options)
        : notifier_(notifier), launcher_(launcher), options_(std::move(options)) {}

    // Main thread. The plan (which keeps this object alive) for one download, or nullopt (nothing is saved, the user is told)
    // when no download directory can be had.
    std::optional<platform::DownloadPlan> begin(const platform::DownloadRequest& request);

private:
    void notify_failed(const std::string& name);

    platform::Notifier& notifier_;
    platform::Launcher& launcher_;
    DownloadsOptions options_;
};

}  // namespace velmora::services::download
