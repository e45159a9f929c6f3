/*
 * Builds the text of .desktop files through two layers of escaping: each program argument is
 * quoted for the Exec command line, then the joined line is escaped again as a string value. Both
 * renderers take their Exec line from the same function, so equal settings give the same command
 * in the login entry and the menu entry. Strings go in and strings come out; nothing is written to
 * disk here and no state is kept.
 */
#include "services/autostart/desktop_entry.h"

#include <string_view>

namespace velmora::services::autostart {

namespace {

// "%" is absent because doubling it works without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";

}  // namespace

std::string desktop_entry_file_name(const std::string& identifier) {
    return identifier + ".desktop";
}

std::string quote_exec_argument(const std::string& arg, bool always_quote) {
    // An empty argument needs the quotes: bare, it would vanish between two spaces.
    bool quote = always_quote || arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        // Doubled with or without quotes, so "50%" becomes "50%%" and is not read as a field code.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // All four are in kReserved, so an argument holding one is always quoted by now.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string escape_string_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Readers ignore spaces after the equals sign, so only a leading one needs the
                // escape.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string exec_value(const AutostartSettings& settings) {
    // The path is always quoted, so no path can be read as a field code or split in two.
    std::string exec = quote_exec_argument(settings.program_path, true);
    for (const auto& arg : settings.args) exec += " " + quote_exec_argument(arg);
    // The second layer doubles the first one's backslashes: the argument a$b is quoted as "a\$b"
    // and stands in the file as "a\\$b".
    return escape_string_value(exec);
}

std::string render_desktop_entry(const AutostartSettings& settings) {
    // No NoDisplay or Hidden: session managers list autostart entries for the user to
    // switch off, and Hidden=true would mean "deleted".
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escape_string_value(settings.name) +
           "\n"
           "Exec=" +
           exec_value(settings) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string render_application_entry(const AutostartSettings& settings, const std::string& icon,
                                     const std::string& window_class) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           escape_string_value(settings.name) +
           "\n"
           "Exec=" +
           exec_value(settings) +
           "\n"
           "Icon=" +
           escape_string_value(icon) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;InstantMessaging;Chat;\n"
           "StartupNotify=true\n"
           "StartupWMClass=" +
           escape_string_value(window_class) + "\n";
}

}  // namespace velmora::services::autostart
