#pragma once
// UTF-8 text from outside the program (pages, files, other processes): checked, repaired and
// cut on character boundaries before it reaches an interface that requires UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::platform {

// Length of the well-formed UTF-8 sequence `text` starts with (1 to 4; code point in
// `*code_point` when given), or 0 when it starts with none. `text` must not be empty.
std::size_t utf8_sequence(std::string_view text, char32_t* code_point = nullptr);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// At most `max_bytes` of `text`, cut on a character boundary; a cut text ends in "…" (counted
// in `max_bytes`). `text` must be valid UTF-8.
std::string cap_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::platform
