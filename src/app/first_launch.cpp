#include "app/first_launch.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "services/autostart/autostart_service.h"

namespace velmora::app {

void apply_first_launch_default(const std::string& identifier,
                                const services::autostart::AutostartService* autostart) {
    auto dir = platform::paths::app_data_dir(identifier);
    if (!dir) return;
    const std::string marker = *dir + "/" + kFirstLaunchMarker;
    // Anything the file system answers for counts, a directory too (stat follows links);
    // metadata that cannot be read counts as absent, so the default is applied again.
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0) return;

    // The marker comes first, and the registration only once it is on disk: a default that
    // cannot be remembered would be applied at every start, turning start-at-login back on
    // each time against the user's choice. A failed registration still leaves the marker:
    // the default is offered once.
    if (!platform::files::make_directories(*dir)) return;
    if (platform::files::replace_file(marker, "1")) return;
    if (autostart) (void)autostart->enable();
}

}  // namespace velmora::app
