/*
 * Builds the argument list for the macOS opener and turns a failed launch into one line of text;
 * exit_status_text yields wording that fits the status argument of launch_failure_text.
 */
#include "services/opener/open_command.h"

#include <sys/wait.h>

namespace velmora::services::opener {

std::vector<std::string> open_command_line(const std::string& target,
                                           const std::optional<std::string>& program) {
    std::vector<std::string> argv{"/usr/bin/open"};
    if (program) {
        argv.push_back("-a");
        argv.push_back(*program);
    }
    argv.push_back("--");
    argv.push_back(target);
    return argv;
}

// The signal test comes first because WEXITSTATUS means something only for a normal exit: a raw
// status of 256 gives "exit status: 1", while 9 gives "signal: 9".
std::string exit_status_text(int wait_status) {
    if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
    return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
}

std::string launch_failure_text(const std::vector<std::string>& command_line,
                                std::string_view status) {
    std::string text = "Launcher ";
    bool first = true;
    for (const auto& arg : command_line) {
        if (!first) text += ' ';
        first = false;
        text += '"';
        for (char c : arg) {
            // The argument a"b is written as "a\"b".
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    text += " failed with ";
    text += status;
    return text;
}

}  // namespace velmora::services::opener
