#include "services/download/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/entropy.h"
#include "services/download/download_name.h"

namespace velmora::services::download {
namespace {

constexpr unsigned kMaxNumber = 9999;

std::string errno_text(int error) { return std::strerror(error); }

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// Moves without replacing: the kernel fails with EEXIST when the target is taken. Where
// hard links are not supported, Linux's rename with RENAME_NOREPLACE does the same.
int move_no_replace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    int error = errno;
#ifdef __linux__
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        error = errno;
    }
#endif
    return error;
}

Status ensure_directory(const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return Error{"no download directory"};
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return Error{"cannot create " + part + ": " + errno_text(errno)};
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error{dir + " is not a directory"};
    return ok_status();
}

Result<std::string> partial_path(const std::string& dir, const std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto entropy = framework::draw_entropy_16();
        if (entropy.error) return Error{*entropy.error};
        std::string path =
            dir + "/" + name + "." + framework::to_hex(entropy.bytes).substr(0, 8) + ".part";
        if (!exists(path)) return path;
    }
    return Error{"no free name for a partial download in " + dir};
}

Result<std::string> place_without_overwrite(const std::string& partial, const std::string& dir,
                                            const std::string& name, const MoveNoReplace& move) {
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
        std::string target = dir + "/" + numbered_name(name, n);
        int error = move(partial, target);
        if (error == 0) return target;
        if (error != EEXIST) return Error{"cannot save " + target + ": " + errno_text(error)};
    }
    return Error{"every name for " + name + " is taken in " + dir};
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool unlink_if_same(const std::string& path, const FileIdentity& identity) {
    auto now = regular_file_identity(path);
    if (!now || !(*now == identity)) return false;
    return ::unlink(path.c_str()) == 0;
}

std::optional<DiskSpace> disk_space(const std::string& dir) {
    struct statvfs vfs;
    if (::statvfs(dir.c_str(), &vfs) != 0) return std::nullopt;
    return DiskSpace{static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                     static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

uint64_t free_space_margin(uint64_t total) {
    constexpr uint64_t kMaxMargin = uint64_t{256} << 20;
    return std::min(total / 20, kMaxMargin);
}

bool leaves_margin(const DiskSpace& space, uint64_t more) {
    uint64_t margin = free_space_margin(space.total);
    return space.available >= margin && space.available - margin >= more;
}

}  // namespace velmora::services::download
