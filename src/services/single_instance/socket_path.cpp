/*
 * Builds the socket path from a directory and a file name, and returns errors as values instead of
 * throwing them. The directory is the runtime directory if there is one, otherwise a per-user
 * fallback that must pass ensure_private_dir first. The path checks sit in socket_path_named,
 * which socket_path_in also goes through.
 */
#include "services/single_instance/socket_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace velmora::services::single_instance {

std::string socket_base_name(std::string_view identifier) {
    std::string name(identifier);
    // The mapping is not reversible: "a.b" and "a-b" both become "a_b" and so share one socket
    // name.
    for (char& c : name) {
        if (c == '.' || c == '-') c = '_';
    }
    return name;
}

std::string socket_file_name(std::string_view identifier) {
    return socket_base_name(identifier) + "_si.sock";
}

Result<std::string> socket_path_in(std::string_view dir, std::string_view identifier) {
    return socket_path_named(dir, socket_file_name(identifier));
}

Result<std::string> socket_path_named(std::string_view dir, std::string_view file_name) {
    std::string path(dir);
    path += '/';
    path += file_name;
    // System calls read the path as a C string and would stop at an embedded zero, using a shorter
    // path than the one built here.
    if (path.find('\0') != std::string::npos) return Error{"socket path holds a zero byte"};
    // sun_path needs room for the terminating zero.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return Error{"socket path too long"};
    return path;
}

Status ensure_private_dir(const std::string& path) {
    // Whatever already exists at the path passes this step; the checks on the opened descriptor
    // decide whether it is used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error{"cannot create " + path + ": " + std::strerror(errno)};
    }
    // Inspect what is really there through a descriptor, never following a link, so a
    // look-alike planted by someone else is refused rather than used.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    struct stat st {};
    int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return Error{"cannot inspect " + path};
    if (!S_ISDIR(st.st_mode)) return Error{path + " is not a directory"};
    if (st.st_uid != ::geteuid()) return Error{path + " belongs to another user"};
    // Any group or other bit refuses the directory: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return Error{path + " is open to other users"};
    return ok_status();
}

Result<std::string> instance_socket_dir(std::string_view identifier,
                                        const std::string& fallback_root) {
    if (auto runtime = platform::paths::runtime_dir()) return *runtime;
    // With the root "/tmp", "com.velmora.desktop" and uid 1000 this gives
    // "/tmp/com_velmora_desktop-1000".
    std::string dir =
        fallback_root + "/" + socket_base_name(identifier) + "-" + std::to_string(::geteuid());
    Status status = ensure_private_dir(dir);
    if (!status) return Error{status.error()};
    return dir;
}

}  // namespace velmora::services::single_instance
