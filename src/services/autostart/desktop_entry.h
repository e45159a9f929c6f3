#pragma once
// The XDG autostart desktop entry of a login registration (the Linux form).
#include <string>

#include "services/autostart/autostart_settings.h"

namespace velmora::services::autostart {

// "<identifier>.desktop", the file's name inside $XDG_CONFIG_HOME/autostart.
std::string desktop_entry_file_name(const std::string& identifier);

// One Exec argument per the Desktop Entry rules: "%" doubled, and the argument put in double
// quotes (with ", `, $ and \ backslash-escaped) when `always_quote` is set or it holds a
// reserved character.
std::string quote_exec_argument(const std::string& arg, bool always_quote = false);

// A value of the "string" type: backslash, newline, tab and carriage return escaped, and a
// leading space written as \s. Applied after the Exec quoting, as the format requires.
std::string escape_string_value(const std::string& value);

// The Exec value: the program path, always quoted, then the start arguments.
std::string exec_value(const AutostartSettings& settings);

// The whole file, ending with a line feed.
std::string render_desktop_entry(const AutostartSettings& settings);

// A profile's own application entry ($XDG_DATA_HOME/applications/<id>.desktop): the menu
// item that starts it and the entry docks group its windows under and put its unread count
// on. `settings` as for the autostart entry, with the profile's launch arguments; `icon` the
// installed icon's name; `window_class` the class its windows carry.
std::string render_application_entry(const AutostartSettings& settings, const std::string& icon,
                                     const std::string& window_class);

}  // namespace velmora::services::autostart
