#include "app/first_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"
#include "services/autostart/autostart_service.h"

namespace velmora::app {

namespace {

void write_marker(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    ssize_t written;
    do {
        written = ::write(fd, "1", 1);
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}

}  // namespace

void apply_first_launch_default(const std::string& identifier,
                                const services::autostart::AutostartService* autostart) {
    auto dir = platform::paths::app_data_dir(identifier);
    if (!dir) return;
    // Anything the file system answers for counts, a directory too (stat follows links);
    // metadata that cannot be read counts as absent, so the default is applied again.
    struct stat st {};
    if (::stat((*dir + "/" + kFirstLaunchMarker).c_str(), &st) == 0) return;

    // A failed registration still leaves the marker: the default is offered once.
    if (autostart) (void)autostart->enable();

    dir = platform::paths::app_data_dir(identifier);
    if (!dir) return;
    platform::files::make_directories(*dir);  // a failure shows when the marker is written
    write_marker(*dir + "/" + kFirstLaunchMarker);
}

}  // namespace velmora::app
