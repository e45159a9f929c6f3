/*
 * Secures the data tree, then the cache tree, parent before child, gathering error texts rather
 * than throwing them.
 */
#include "app/private_storage.h"

#include "platform/files.h"

namespace velmora::app {

std::vector<std::string> make_storage_private(const PrivateStorage& storage) {
    std::vector<std::string> failures;
    // Records a failure and passes the outcome on, so that calls chain with &&.
    auto note = [&failures](const Status& status) {
        if (!status) failures.push_back(status.error());
        return status.ok();
    };
    // A failed step skips the deeper ones but not the cache tree; an empty path is no failure.
    if (!storage.data_dir.empty() &&
        note(platform::files::make_private_directory(storage.data_dir)) &&
        note(platform::files::make_private_directory(storage.web_data_dir()))) {
        note(platform::files::make_private_file(storage.cookie_file()));
    }
    if (!storage.cache_dir.empty() &&
        note(platform::files::make_private_directory(storage.cache_dir))) {
        note(platform::files::make_private_directory(storage.web_cache_dir()));
    }
    return failures;
}

}  // namespace velmora::app
