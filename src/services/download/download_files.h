#pragma once
// The file-system side of downloads: a private name to write to while the bytes arrive, and
// the move to the final name that never replaces an existing file. POSIX; each call is a few
// bounded system calls, safe on the main thread.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace velmora::services::download {

// Creates the directory and its parents when missing. The error text names the directory.
Status ensure_directory(const std::string& dir);

// A name in `dir` for the unfinished file: "<name>.<random>.part", free at the time of the call.
Result<std::string> partial_path(const std::string& dir, const std::string& name);

// Moves `from` to `to` unless `to` exists; 0 or the errno value (EEXIST when taken).
using MoveNoReplace = std::function<int(const std::string& from, const std::string& to)>;
int move_no_replace(const std::string& from, const std::string& to);

// Gives the finished file at `partial` the first free name of numbered_name(name, 0, 1, ...)
// in `dir`, atomically: an existing file is never replaced, even one that appears meanwhile.
// Returns the final path; the partial file is gone on success and left in place on error.
Result<std::string> place_without_overwrite(const std::string& partial, const std::string& dir,
                                            const std::string& name,
                                            const MoveNoReplace& move = move_no_replace);

// Which file a path names, to tell later whether it is still the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The regular file at `path` (not following a final symbolic link), or nullopt.
std::optional<FileIdentity> regular_file_identity(const std::string& path);
// Unlinks `path` only while it is still the file `identity` names; true when it did.
bool unlink_if_same(const std::string& path, const FileIdentity& identity);

struct DiskSpace {
    uint64_t available = 0;  // bytes an unprivileged writer may still use
    uint64_t total = 0;
};
std::optional<DiskSpace> disk_space(const std::string& dir);

// Free space that downloads never use: 5% of the file system, at most 256 MiB. A full disk
// breaks the rest of the session (the engine's caches, the user's other programs).
uint64_t free_space_margin(uint64_t total);
// Whether `more` bytes can still be written with the margin left free.
bool leaves_margin(const DiskSpace& space, uint64_t more);

}  // namespace velmora::services::download
