// libFuzzer target over the reader of the bytes a second launch writes to the instance
// socket. Beyond not crashing, every input must keep the reader's promises: only valid
// UTF-8 is accepted, what is accepted writes back to the same message, and the lossy
// conversion always yields valid UTF-8 that leaves valid text unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/single_instance/handoff_message.h"

using namespace velmora::services::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = is_valid_utf8(bytes);

    std::string lossy = to_utf8_lossy(bytes);
    if (!is_valid_utf8(lossy)) __builtin_trap();
    if (valid && lossy != bytes) __builtin_trap();

    auto handoff = parse_handoff_message(bytes);
    if (handoff.has_value() != valid) __builtin_trap();
    if (!handoff) return 0;
    if (handoff->args.empty()) __builtin_trap();

    std::string again = build_handoff_message(handoff->working_dir, handoff->args);
    auto reread = parse_handoff_message(again);
    if (!reread || reread->working_dir != handoff->working_dir || reread->args != handoff->args)
        __builtin_trap();
    // A message with its separator is exactly what writing its parts gives.
    if (bytes.find(std::string_view("\0\0", 2)) != std::string_view::npos && again != bytes)
        __builtin_trap();
    return 0;
}
