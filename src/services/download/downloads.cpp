#include "services/download/downloads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "i18n/i18n.h"
#include "services/download/download_name.h"

namespace velmora::services::download {
namespace {

// What the notifications say, all in one place; translated when a notification is made.
constexpr const char* kCompleteTitle = N_("Download complete");
constexpr const char* kFailedTitle = N_("Download failed");
constexpr const char* kNoSpaceTitle = N_("Download failed: not enough disk space");
constexpr const char* kTooManyTitle = N_("Download failed: too many downloads at once");
constexpr const char* kTooFastTitle = N_("Download failed: too many downloads in a short time");
// The body then names the file's path.
constexpr const char* kKeptTitle = N_("Download complete, kept under a temporary name");

// Free space is looked at again after this share of the margin has arrived, so no single
// stretch between two looks can use up the margin.
constexpr uint64_t kUnknownSpaceStep = uint64_t{1} << 20;

std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// One download between begin() and the engine letting go of its plan.
struct Downloads::Active {
    std::shared_ptr<Downloads> owner;
    std::string partial;
    std::string dir;
    std::string name;
    uint64_t expected = 0;
    uint64_t step = kUnknownSpaceStep;
    uint64_t checked_at = 0;
    // The partial file as the engine made it: only this file is ever unlinked.
    std::optional<FileIdentity> created;
    bool out_of_space = false;

    ~Active() { --owner->active_; }
};

Downloads::Downloads(platform::Notifier& notifier, platform::Launcher& launcher,
                     DownloadsOptions options)
    : notifier_(notifier), launcher_(launcher), options_(std::move(options)) {
    if (!options_.move) options_.move = move_no_replace;
    if (!options_.space) options_.space = disk_space;
    if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

void Downloads::refuse_too_many(const char* title, const std::string& name) {
    if (told_too_many_) return;
    told_too_many_ = true;
    notify(title, name);
}

bool Downloads::within_pace() {
    const auto now = options_.now();
    while (!recent_starts_.empty() && now - recent_starts_.front() >= kPaceWindow)
        recent_starts_.pop_front();
    return recent_starts_.size() < kMaxPerWindow;
}

std::optional<platform::DownloadPlan> Downloads::begin(const platform::DownloadRequest& request) {
    const std::string name = safe_download_name(request.suggested_name);
    const std::string dir = download_directory(request.user_download_dir, options_.home);
    if (active_ >= kMaxAtOnce) {
        refuse_too_many(kTooManyTitle, name);
        return std::nullopt;
    }
    if (!within_pace()) {
        refuse_too_many(kTooFastTitle, name);
        return std::nullopt;
    }
    if (!ensure_directory(dir)) {
        notify(kFailedTitle, name);
        return std::nullopt;
    }
    auto space = options_.space(dir);
    if (space && !leaves_margin(*space, request.expected_bytes)) {
        notify(kNoSpaceTitle, name);
        return std::nullopt;
    }
    auto partial = partial_path(dir, name);
    if (!partial) {
        notify(kFailedTitle, name);
        return std::nullopt;
    }

    ++active_;
    recent_starts_.push_back(options_.now());
    told_too_many_ = false;
    auto active = std::make_shared<Active>();
    active->owner = shared_from_this();
    active->partial = partial.value();
    active->dir = dir;
    active->name = name;
    active->expected = request.expected_bytes;
    if (space) active->step = std::max<uint64_t>(free_space_margin(space->total) / 4, 64 << 10);

    platform::DownloadPlan plan;
    plan.partial_path = partial.value();
    plan.created = [active] { active->created = regular_file_identity(active->partial); };
    plan.received = [active](uint64_t received) {
        if (received - active->checked_at < active->step) return true;
        active->checked_at = received;
        auto now = active->owner->options_.space(active->dir);
        uint64_t still_to_come = active->expected > received ? active->expected - received : 0;
        if (!now || leaves_margin(*now, still_to_come)) return true;
        active->out_of_space = true;
        return false;
    };
    plan.finished = [active] {
        Downloads& self = *active->owner;
        auto saved =
            place_without_overwrite(active->partial, active->dir, active->name, self.options_.move);
        if (saved) {
            self.notify_revealing(kCompleteTitle, file_name_of(saved.value()), saved.value());
        } else if (regular_file_identity(active->partial)) {
            // The bytes are all here; only the last move failed (a file system without
            // hard links or RENAME_NOREPLACE). Keep them where they are and say where.
            self.notify_revealing(kKeptTitle, active->partial, active->partial);
        } else {
            self.notify(kFailedTitle, active->name);
        }
    };
    plan.failed = [active](const std::string& error) {
        Downloads& self = *active->owner;
        // Stopped by us, or by the file system's "no space left" (the engine's writes can run
        // ahead of its progress reports), or failed with the disk below the margin.
        auto space = self.options_.space(active->dir);
        bool no_space = active->out_of_space ||
                        error.find(std::strerror(ENOSPC)) != std::string::npos ||
                        (space && !leaves_margin(*space, 0));
        // Whatever arrived is of no use; only the file the engine made for it goes.
        if (active->created) unlink_if_same(active->partial, *active->created);
        self.notify(no_space ? kNoSpaceTitle : kFailedTitle, active->name);
    };
    return plan;
}

platform::NotificationRequest Downloads::note(const char* title, const std::string& body) const {
    platform::NotificationRequest note;
    note.app_name = options_.app_name;
    note.desktop_entry = options_.desktop_entry;
    note.icon_name = options_.icon_name;
    note.icon_image = options_.icon_image;
    note.title = i18n::tr(title);
    note.body = body;
    return note;
}

void Downloads::notify(const char* title, const std::string& body) {
    notifier_.post(note(title, body), nullptr);
}

void Downloads::notify_revealing(const char* title, const std::string& body,
                                 const std::string& path) {
    notifier_.post(note(title, body),
                   [self = shared_from_this(), path](const platform::NotificationResponse& r) {
                       if (r.kind == platform::NotificationResponse::Kind::clicked)
                           self->launcher_.reveal({path}, r.activation_token, nullptr);
                   });
}

}  // namespace velmora::services::download
