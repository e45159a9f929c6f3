#pragma once
// The bytes a second instance sends to the running one: working directory, two zero bytes,
// then the arguments joined by one zero byte. Pure functions; no I/O.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::services::single_instance {

struct Handoff {
    std::string working_dir;
    std::vector<std::string> args;
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart, as the Unicode standard recommends).
std::string to_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (zero bytes included).
bool is_valid_utf8(std::string_view bytes);

// The message for one handoff. `working_dir` is empty when it could not be determined;
// every piece is made valid UTF-8 first.
std::string build_handoff_message(std::string_view working_dir,
                                  const std::vector<std::string>& args);

// A launch's activation token travels as one more argument of this form, appended by the
// launching side and taken out again by the running one, so the message format stays the
// same and a peer that does not know the argument only sees an argument it ignores.
inline constexpr std::string_view kActivationTokenArg = "--activation-token=";

// `args` with the token argument appended; unchanged for an empty token.
std::vector<std::string> with_activation_token(std::vector<std::string> args,
                                               std::string_view token);

// Removes every token argument after the program path and returns the last one's value
// (empty when there is none).
std::string take_activation_token(std::vector<std::string>& args);

// Reads one complete message. nullopt when the bytes are not valid UTF-8. Without the
// double-zero separator the working directory is empty and the argument list is one empty
// argument.
std::optional<Handoff> parse_handoff_message(std::string_view bytes);

}  // namespace velmora::services::single_instance
