#pragma once
// Image file encoders for the application icon: PNG, ICO with PNG entries, ICNS with PNG
// entries. Pure byte producers, so the same code writes the committed bundle icons and the
// theme icons of the build, and tests can compare the two.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::icons {

using Bytes = std::vector<uint8_t>;

// An 8-bit RGBA PNG of a square image; rgba holds size * size * 4 bytes, rows top down.
// Throws std::invalid_argument when the sizes disagree, std::runtime_error if zlib fails.
Bytes encode_png(const std::vector<uint8_t>& rgba, unsigned size);

// The icon drawn at `size` and encoded as PNG.
Bytes icon_png(unsigned size);

// Sizes in the Windows icon file, each a PNG entry.
inline constexpr unsigned kIcoSizes[] = {16, 24, 32, 48, 64, 128, 256};
Bytes icon_ico();

// Element types of the macOS icon file and the pixel size of each; all hold PNG data.
struct IcnsElement {
    const char* type;
    unsigned size;
};
inline constexpr IcnsElement kIcnsElements[] = {
    {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},   {"ic07", 128},
    {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024},
};
Bytes icon_icns();

// The bundle icon files by path relative to the source directory, in the configured order.
struct NamedFile {
    std::string path;
    Bytes bytes;
};
std::vector<NamedFile> bundle_icon_files();

// Sizes installed into the hicolor icon theme.
inline constexpr unsigned kThemeSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

}  // namespace velmora::icons
