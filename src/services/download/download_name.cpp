#include "services/download/download_name.h"

#include "platform/utf8.h"

namespace velmora::services::download {
namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxExtensionBytes = 16;

// Control characters, and format characters that change how the rest of the name is shown
// without showing themselves: bidirectional embeddings, overrides, isolates and marks (which
// can make "exe.pdf" read as "fdp.exe"), zero-width characters, the soft hyphen, the BOM.
bool is_hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb);
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string cut_utf8(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Position of the extension's dot, or npos when the name has none worth keeping apart.
size_t extension_dot(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string::npos;
    return dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    size_t slash = suggested.find_last_of("/\\");
    std::string_view last =
        slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    std::string name;
    while (!last.empty()) {
        char32_t c = 0;
        std::size_t n = platform::utf8_sequence(last, &c);
        // Bytes that are not UTF-8 go: file managers and notifications could not show them.
        if (n == 0) {
            last.remove_prefix(1);
            continue;
        }
        if (!is_hidden(c)) name.append(last.substr(0, n));
        last.remove_prefix(n);
    }
    // No hidden files and no "." or "..": leading and trailing dots and spaces go.
    size_t first = name.find_first_not_of(". ");
    if (first == std::string::npos) return "download";
    size_t last_kept = name.find_last_not_of(". ");
    name = name.substr(first, last_kept - first + 1);

    if (name.size() > kMaxNameBytes) {
        size_t dot = extension_dot(name);
        std::string extension;
        if (dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes)
            extension = name.substr(dot);
        name = cut_utf8(name, kMaxNameBytes - extension.size()) + extension;
    }
    return name;
}

std::string numbered_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    std::string mark = " (" + std::to_string(n) + ")";
    size_t dot = extension_dot(name);
    if (dot == std::string::npos) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

std::string download_directory(const std::string& desktop_dir, const std::string& home) {
    if (!desktop_dir.empty() && desktop_dir.front() == '/') return desktop_dir;
    if (!home.empty() && home.front() == '/') return home + "/Downloads";
    return "";
}

}  // namespace velmora::services::download
