/*
 * Turns a launch's working directory and arguments into message bytes and back, with one UTF-8
 * scanner behind both directions. On the launching side the activation token joins the arguments
 * before the message is built, and building repairs ill-formed text. On the receiving side parsing
 * comes first and rejects ill-formed text outright, then the token is taken out of the parsed
 * arguments. The repair is what lets an argument with odd bytes pass that strict check.
 */
#include "services/single_instance/handoff_message.h"

#include <cstdint>

namespace velmora::services::single_instance {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed; then
// `subpart` holds the length of the maximal subpart to replace (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& subpart) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    // Read without a bounds check, so `i` must be below the size; both loops that call this ensure
    // it.
    const uint8_t lead = byte(i);
    subpart = 1;
    if (lead < 0x80) return 1;
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or anything from F5 up is replaced alone, as `subpart`
        // is still 1.
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const uint8_t b = byte(i + k);
        const uint8_t min = k == 1 ? lo : 0x80;
        const uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // Counts only bytes that passed: E2 82 41 stops at 41 with `subpart` 2, so E2 82 becomes
        // one replacement and the 'A' survives.
        subpart = k + 1;
    }
    return need;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t subpart = 0;
        if (size_t n = sequence_length(bytes, i, subpart)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += subpart;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t subpart = 0;
        size_t n = sequence_length(bytes, i, subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string build_handoff_message(std::string_view working_dir,
                                  const std::vector<std::string>& args) {
    std::string message = to_utf8_lossy(working_dir);
    // Written even when the directory is empty, so the parser finds the separator at 0. The parser
    // splits at the first pair, so later pairs made by empty arguments do no harm as long as the
    // directory holds no zero byte.
    message.append(2, '\0');
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message.append(to_utf8_lossy(args[i]));
    }
    return message;
}

std::vector<std::string> with_activation_token(std::vector<std::string> args,
                                               std::string_view token) {
    if (!token.empty()) args.push_back(std::string(kActivationTokenArg) + std::string(token));
    return args;
}

std::string take_activation_token(std::vector<std::string>& args) {
    std::string token;
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        // Index 0 is the program path and stays whatever it looks like.
        if (i > 0 && args[i].starts_with(kActivationTokenArg))
            token = args[i].substr(kActivationTokenArg.size());
        else
            kept.push_back(std::move(args[i]));
    }
    args = std::move(kept);
    return token;
}

std::optional<Handoff> parse_handoff_message(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    Handoff handoff;
    std::string_view arg_text;
    // The explicit length is needed: built from the literal alone, the view would end at its first
    // zero and be empty.
    if (size_t sep = bytes.find(std::string_view("\0\0", 2)); sep != std::string_view::npos) {
        handoff.working_dir = std::string(bytes.substr(0, sep));
        arg_text = bytes.substr(sep + 2);
    }
    // Empty pieces count: an empty text is one empty argument, a trailing zero one more.
    size_t start = 0;
    // "x", zero, zero, "y" gives three arguments: "x", an empty one and "y".
    for (;;) {
        size_t zero = arg_text.find('\0', start);
        if (zero == std::string_view::npos) {
            handoff.args.emplace_back(arg_text.substr(start));
            break;
        }
        handoff.args.emplace_back(arg_text.substr(start, zero - start));
        start = zero + 1;
    }
    return handoff;
}

}  // namespace velmora::services::single_instance
