#include "services/download/downloads.h"

#include <unistd.h>

#include "services/download/download_files.h"
#include "services/download/download_name.h"

namespace velmora::services::download {

std::optional<platform::DownloadPlan> Downloads::begin(const platform::DownloadRequest& request) {
    const std::string name = safe_download_name(request.suggested_name);
    const std::string dir = download_directory(request.user_download_dir, options_.home);
    if (!ensure_directory(dir)) {
        notify_failed(name);
        return std::nullopt;
    }
    auto partial = partial_path(dir, name);
    if (!partial) {
        notify_failed(name);
        return std::nullopt;
    }

    platform::DownloadPlan plan;
    plan.partial_path = partial.value();
    plan.finished = [self = shared_from_this(), this, partial = partial.value(), dir, name] {
        auto saved = place_without_overwrite(partial, dir, name);
        if (!saved) {
            ::unlink(partial.c_str());
            notify_failed(name);
            return;
        }
        const std::string path = saved.value();
        platform::NotificationRequest note;
        note.app_name = options_.app_name;
        note.desktop_entry = options_.desktop_entry;
        note.title = "Download complete";
        note.body = path.substr(path.rfind('/') + 1);
        notifier_.post(std::move(note),
                       [self, this, path](const platform::NotificationResponse& r) {
                           if (r.kind == platform::NotificationResponse::Kind::clicked)
                               launcher_.reveal({path}, r.activation_token, nullptr);
                       });
    };
    plan.failed = [self = shared_from_this(), this, partial = partial.value(),
                   name](const std::string&) {
        // Whatever arrived is of no use; the user is told and can start again.
        ::unlink(partial.c_str());
        notify_failed(name);
    };
    return plan;
}

void Downloads::notify_failed(const std::string& name) {
    platform::NotificationRequest note;
    note.app_name = options_.app_name;
    note.desktop_entry = options_.desktop_entry;
    note.title = "Download failed";
    note.body = name;
    notifier_.post(std::move(note), nullptr);
}

}  // namespace velmora::services::download
