#pragma once
// Files the program writes itself: directories made on demand and files replaced whole.
// Portable POSIX code; any thread.
#include <optional>
#include <string>

#include "platform/result.h"

namespace velmora::platform::files {

// The system's text for an error number, safe on any thread (strerror's buffer is shared).
std::string error_text(int err);

// Creates `path` and every missing directory above it with mode 0777 before the umask, as
// `mkdir -p` does. Succeeds when `path` already is a directory.
Status make_directories(const std::string& path);

// Makes `path` as make_directories does, then makes sure the directory itself is 0700
// whatever the umask, tightening one that already exists. Fails when it belongs to another
// user or is a symbolic link.
Status make_private_directory(const std::string& path);

// Makes sure the regular file `path` is 0600: creates it empty when missing, tightens it
// when it exists. Fails when it is no regular file of ours (a symbolic link included).
Status make_private_file(const std::string& path);

// A failed step on a file: what was tried and the system's error number.
struct FileError {
    std::string what;  // e.g. "failed to open /path/name.tmp"
    int code = 0;
    // "<what>: <system text>"
    std::string text() const { return what + ": " + error_text(code); }
};

// Writes `contents` to "<path>.tmp", flushes it to disk, renames it over `path` and flushes
// the directory, so that a failure or a crash at any point leaves either the old file or the
// new one whole. Makes no directory. Writers in this process take turns. nullopt on success.
std::optional<FileError> replace_file(const std::string& path, const std::string& contents);

}  // namespace velmora::platform::files
