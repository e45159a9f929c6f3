#pragma once
// The options the program understands. One table: `velmora --help` prints it, and the build
// writes the OPTIONS section of the manual page velmora(1) from it (tools/manual_page), so
// the two cannot drift apart. A new option is one more row in command_line.cpp.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::launch {

struct CommandLineOption {
    std::string_view name;      // as typed, e.g. "--hidden"
    std::string_view argument;  // the value it takes, e.g. "NAME"; empty for none
    // One English sentence fragment, lower case, no final stop; translated for --help.
    const char* description;
};

// Every option, in the order --help and the manual page list them.
std::span<const CommandLineOption> command_line_options();

// What a launch asks for before anything else happens. --help and --version are answered
// by the launcher alone: no display, no instance socket, no GUI library.
enum class EarlyRequest { run, help, version };

// The first argument after the program name that is exactly "--help" or "--version";
// `run` when there is none. Any other argument, known or not, leaves the launch alone.
EarlyRequest early_request(const std::vector<std::string>& args);

// Turns a message of the table (or the help's own lines) into the user's language.
using Translate = const char* (*)(const char* msgid);

// The whole of `velmora --help`, each line ending in '\n'.
std::string help_text(Translate translate,
                      std::span<const CommandLineOption> options = command_line_options());

// `velmora --version`: "Velmora <version>\n".
std::string version_text();

// The OPTIONS section's body in roff (man(7) macros), one tagged paragraph per option, in
// English: the manual page is not translated.
std::string manual_options(std::span<const CommandLineOption> options = command_line_options());

}  // namespace velmora::launch
