#pragma once
// The launchd launch-agent property list of a login registration (the macOS form).
#include <string>

#include "services/autostart/autostart_settings.h"

namespace velmora::services::autostart {

// "<name>.plist", the file's name inside ~/Library/LaunchAgents.
std::string launch_agent_file_name(const std::string& name);

// The file's bytes: LF-separated lines, no LF after "</plist>". Values are XML-escaped so
// a path holding "&" or "<" still yields a property list launchd can read.
std::string render_launch_agent(const AutostartSettings& settings);

// Escapes the five XML markup characters for element content.
std::string xml_escape(const std::string& text);

}  // namespace velmora::services::autostart
