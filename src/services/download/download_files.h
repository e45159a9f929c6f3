#pragma once
// The file-system side of downloads: a private name to write to while the bytes arrive, and
// the move to the final name that never replaces an existing file. POSIX; each call is a few
// bounded system calls, safe on the main thread.
#include <string>

#include "platform/result.h"

namespace velmora::services::download {

// Creates the directory and its parents when missing. The error text names the directory.
Status ensure_directory(const std::string& dir);

// A name in `dir` for the unfinished file: "<name>.<random>.part", free at the time of the call.
Result<std::string> partial_path(const std::string& dir, const std::string& name);

// Gives the finished file at `partial` the first free name of numbered_name(name, 0, 1, ...)
// in `dir`, atomically: an existing file is never replaced, even one that appears meanwhile.
// Returns the final path; the partial file is gone on success and left in place on error.
Result<std::string> place_without_overwrite(const std::string& partial, const std::string& dir,
                                            const std::string& name);

}  // namespace velmora::services::download
