#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace velmora::platform::files {

namespace {

// glibc's strerror_r returns char* with _GNU_SOURCE and int in its POSIX form; take either.
[[maybe_unused]] const char* pick(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* pick(int posix, const char* buffer) {
    return posix == 0 ? buffer : "Unknown error";
}

Error failure(const std::string& what, int err) { return Error{FileError{what, err}.text()}; }

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string error_text(int err) {
    char buffer[256] = {};
    return pick(::strerror_r(err, buffer, sizeof buffer), buffer);
}

Status make_directories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return failure("failed to create " + prefix, errno);
        }
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure("failed to create " + path, errno);
    if (!S_ISDIR(st.st_mode)) return failure("failed to create " + path, ENOTDIR);
    return ok_status();
}

namespace {

// Sets the permission bits of what `fd` names to `mode` when they differ; the object must
// be of the kind `type` (S_IFDIR, S_IFREG) and belong to this user.
Status tighten(int fd, const std::string& path, mode_t type, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure("failed to inspect " + path, errno);
    if ((st.st_mode & S_IFMT) != type)
        return failure("failed to protect " + path, type == S_IFDIR ? ENOTDIR : EINVAL);
    if (st.st_uid != ::geteuid()) return failure("failed to protect " + path, EPERM);
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        return failure("failed to protect " + path, errno);
    return ok_status();
}

}  // namespace

Status make_private_directory(const std::string& path) {
    // The last step is made 0700 from the start, so it is never open to others meanwhile.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        Status parents = make_directories(parent_of(path));
        if (!parents) return parents;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return failure("failed to create " + path, errno);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure("failed to open " + path, errno);
    Status status = tighten(fd, path, S_IFDIR, 0700);
    ::close(fd);
    return status;
}

Status make_private_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return failure("failed to open " + path, errno);
    Status status = tighten(fd, path, S_IFREG, 0600);
    ::close(fd);
    return status;
}

std::optional<FileError> replace_file(const std::string& path, const std::string& contents) {
    // One fixed temporary name: a leftover from a crashed run is simply overwritten. Two
    // writers in this process would share it, so they take turns; another process writing
    // the same file is kept out by the single-instance claim.
    static std::mutex writers;
    std::lock_guard turn(writers);
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return FileError{"failed to open " + temp, errno};

    auto abandon = [&](const char* step, int err) -> std::optional<FileError> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return FileError{std::string(step) + " " + temp, err};
    };
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("failed to write", n < 0 ? errno : EIO);
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("failed to flush", errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon("failed to close", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return FileError{"failed to replace " + path, err};
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dir_fd = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

}  // namespace velmora::platform::files
