// libFuzzer target over the window-state file reader. Beyond not crashing: whatever the
// reader accepts is written back by the renderer into a text that reads back to the same
// states, so a file the program wrote itself is never rejected at the next start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/window_state/state_file.h"

using namespace velmora::services::window_state;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto states = parse_state_file(text);
    if (!states) return 0;
    auto rendered = render_state_file(*states);
    if (!rendered) __builtin_trap();
    auto reread = parse_state_file(rendered.value());
    if (!reread || *reread != *states) __builtin_trap();
    // The rendered form is the fixed point of reading and writing.
    auto rendered_again = render_state_file(*reread);
    if (!rendered_again || rendered_again.value() != rendered.value()) __builtin_trap();
    return 0;
}
