#pragma once
// File names for downloads. The suggested name comes from the page or its server and is
// outside input: it only ever names a file inside the download directory.
#include <string>
#include <string_view>

namespace velmora::services::download {

// The last path part of `suggested` ('/' and '\\' both separate), without invalid UTF-8,
// control characters, invisible format characters (bidirectional overrides and isolates,
// zero-width marks), surrounding spaces and dots, and at most 200 bytes (cut on a character
// boundary, keeping a short extension). "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th name to try when `name` is taken: n = 0 is the name itself, then "report (1).pdf",
// "report (2).pdf" ... The number goes before the last extension; a name without one, or a
// dot file, gets it at the end.
std::string numbered_name(const std::string& name, unsigned n);

// The download directory: the desktop's own when it names an absolute one, else ~/Downloads.
// Empty when neither is known.
std::string download_directory(const std::string& desktop_dir, const std::string& home);

}  // namespace velmora::services::download
