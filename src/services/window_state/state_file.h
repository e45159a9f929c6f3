#pragma once
// The state file: its text layout, its strict reader and the replacing write.
#include <map>
#include <optional>
#include <string>

#include "platform/result.h"
#include "services/window_state/window_state.h"

namespace velmora::services::window_state {

using StateMap = std::map<std::string, WindowState>;

// Two-space indent, ": " after keys, fields in their fixed order, no final line feed;
// "{}" when empty. Fails only when a label cannot be written as JSON text.
Result<std::string> render_state_file(const StateMap& states);

// Accepts each state as an object with all ten keys or as an array of the ten values in
// field order. Any missing key, extra element, wrong type or out-of-range number rejects
// the whole text (nullopt).
std::optional<StateMap> parse_state_file(const std::string& text);

// Reads and parses the file; nullopt when it is missing, unreadable or rejected.
std::optional<StateMap> read_state_file(const std::string& path);

// Creates the missing directories, writes `contents` to a temporary file next to `path`,
// flushes it to disk and renames it over `path`, so a failure at any point leaves the old
// file whole. Returns the system's error text on failure.
Status write_file_replacing(const std::string& directory, const std::string& path,
                            const std::string& contents);

}  // namespace velmora::services::window_state
