#pragma once
// The macOS "/usr/bin/open" invocation and its failure text. Kept portable so the exact
// command line and message are tested on every system; the Linux launcher goes through GIO.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::services::opener {

// "/usr/bin/open", ["-a", program,] "--", target. The "--" stops a target that begins with
// "-" from being read as an option.
std::vector<std::string> open_command_line(const std::string& target,
                                           const std::optional<std::string>& program);

// How a finished child is described: "exit status: N", or "signal: N" when it was killed.
// `wait_status` is the raw value from waitpid().
std::string exit_status_text(int wait_status);

// "Launcher " + each argument in double quotes, space separated + " failed with " + status.
// Quotes and backslashes inside an argument are escaped so the line reads unambiguously.
std::string launch_failure_text(const std::vector<std::string>& command_line,
                                std::string_view status);

}  // namespace velmora::services::opener
