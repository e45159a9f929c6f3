/*
 * Renders the property list as one string, passing each value from the settings through the XML
 * escape on its way in. The program path and each argument become separate elements of the
 * ProgramArguments array, so spaces need no shell-style quoting.
 */
#include "services/autostart/launch_agent.h"

#include "platform/notification_text.h"

namespace velmora::services::autostart {

std::string launch_agent_file_name(const std::string& name) { return name + ".plist"; }

// The five predefined XML entities, the same escaping notification bodies get.
std::string xml_escape(const std::string& text) { return platform::escape_markup(text); }

// RunAtLoad has launchd start the program as soon as it loads the agent, which for a user's agents
// happens at login.
std::string render_launch_agent(const AutostartSettings& settings) {
    // {"--hidden", "a&b"} gives two string elements, the second holding a&amp;b; an empty list
    // gives nothing, leaving the path alone in the array.
    auto strings = [](const auto& values) {
        std::string out;
        for (const auto& v : values) out += "<string>" + xml_escape(v) + "</string>";
        return out;
    };
    // The path must come first, since launchd runs the first element.
    std::string program_args =
        "<string>" + xml_escape(settings.program_path) + "</string>" + strings(settings.args);
    // No associated bundle identifiers and no extra agent text in this application.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "  <dict>\n"
           "  <key>Label</key>\n"
           "  <string>" +
           xml_escape(settings.name) +
           "</string>\n"
           "  <key>AssociatedBundleIdentifiers</key>\n"
           "  <array></array>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array>" +
           program_args +
           "</array>\n"
           "  <key>RunAtLoad</key>\n"
           "  <true/>\n"
           "  </dict>\n"
           "</plist>";
}

}  // namespace velmora::services::autostart
