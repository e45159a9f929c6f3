// The icon writer: its PNG, ICO and ICNS output decodes to the drawn picture, and the
// committed bundle icons are what the writer produces now.
#include "icon_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "config/window_icon.h"
#include "png_reader.h"

namespace {

using velmora::icons::Bytes;
using velmora::test::decode_png;
using velmora::test::read_u32_be;

// A file that cannot be opened gives empty Bytes and no error. The committed-files test reports
// that as missing, and decode_png refuses it with "signature".
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t read_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift, since an int shifted left by 24 could reach the sign
// bit. Bytes 01 02 00 00 read as 513.
uint32_t read_u32_le(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Decodes the range and compares it with a fresh render_icon(size). The ASSERT leaves only this
// helper, so a caller's loop goes on to its next picture after a failure; the size in each message
// tells which one it was.
void expect_icon_png(const uint8_t* begin, const uint8_t* end, unsigned size) {
    std::string why;
    auto png = decode_png(Bytes(begin, end), &why);
    ASSERT_TRUE(png) << "size " << size << ": " << why;
    EXPECT_EQ(png->width, size);
    EXPECT_EQ(png->height, size);
    EXPECT_TRUE(png->rgba == velmora::config::render_icon(size))
        << "pixels differ at size " << size;
}

TEST(IconPng, DecodesToTheDrawnPixelsAtEverySize) {
    for (unsigned size : {1u, 16u, 32u, 48u, 256u}) {
        auto file = velmora::icons::icon_png(size);
        expect_icon_png(file.data(), file.data() + file.size(), size);
    }
}

TEST(IconPng, ThirtyTwoPixelsIsTheProgramsWindowIcon) {
    auto png = decode_png(velmora::icons::icon_png(32));
    ASSERT_TRUE(png);
    // The window icon is held as raw RGBA, so the decoded pixels compare directly. The
    // four-iterator std::equal also fails when the lengths differ.
    const auto& held = velmora::config::default_window_icon;
    EXPECT_TRUE(std::equal(held.begin(), held.end(), png->rgba.begin(), png->rgba.end()));
}

TEST(IconPng, ArbitraryPixelsSurviveAndCorruptionIsCaught) {
    // A picture with every byte value, so a swapped channel or a shifted row shows.
    const unsigned size = 9;
    std::vector<uint8_t> rgba(size * size * 4);
    // The i / 7 term shifts the pattern every seven bytes, so it does not line up with the 4-byte
    // pixels or the 36-byte rows.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + i / 7);
    auto file = velmora::icons::encode_png(rgba, size);
    auto png = decode_png(file);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rgba, rgba);

    // The flip has to land in a chunk's type, data or CRC to give this reason. The middle of the
    // file falls in the image data, well past the signature and IHDR; a damaged length field could
    // be reported differently.
    file[file.size() / 2] ^= 0x01;
    std::string why;
    EXPECT_FALSE(decode_png(file, &why));
    EXPECT_EQ(why, "chunk CRC");
    // A 10 by 10 picture needs 400 bytes and rgba holds 324, so the writer must refuse the
    // mismatch.
    EXPECT_THROW(velmora::icons::encode_png(rgba, size + 1), std::invalid_argument);
}

TEST(IconIco, DirectoryListsEachSizeWithItsPngEntry) {
    const auto ico = velmora::icons::icon_ico();
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(read_u16_le(&ico[0]), 0);
    EXPECT_EQ(read_u16_le(&ico[2]), 1);
    const std::size_t count = read_u16_le(&ico[4]);
    ASSERT_EQ(count, std::size(velmora::icons::kIcoSizes));
    // Pictures start right after the 6-byte header and the 16-byte directory entries; with two
    // entries the first would be at 6 + 32 = 38.
    std::size_t expected_offset = 6 + 16 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* entry = &ico[6 + 16 * i];
        const unsigned size = velmora::icons::kIcoSizes[i];
        // Width and height have one byte each, so 256 does not fit and is stored as 0.
        EXPECT_EQ(entry[0] == 0 ? 256u : entry[0], size);
        EXPECT_EQ(entry[1] == 0 ? 256u : entry[1], size);
        EXPECT_EQ(read_u16_le(entry + 4), 1);
        EXPECT_EQ(read_u16_le(entry + 6), 32);
        const uint32_t length = read_u32_le(entry + 8), offset = read_u32_le(entry + 12);
        EXPECT_EQ(offset, expected_offset);
        // Checked before the pointers are formed, so a wrong offset or length stops the test
        // instead of reading past the buffer. The widening keeps the sum from wrapping at 32 bits.
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        expect_icon_png(&ico[offset], &ico[offset] + length, size);
        expected_offset += length;
    }
    // Each entry had to begin where the one before ended, so equality here means no gaps, overlaps
    // or trailing bytes.
    EXPECT_EQ(expected_offset, ico.size());
}

TEST(IconIcns, ElementsHoldPngsOfTheirTypesSize) {
    const auto icns = velmora::icons::icon_icns();
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    EXPECT_EQ(read_u32_be(&icns[4]), icns.size());
    // Pixel sizes of the PNG-holding element types, from Apple's icon format.
    const std::map<std::string, unsigned> type_sizes{
        {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
        {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
    std::size_t at = 8, seen = 0;
    while (at < icns.size()) {
        ASSERT_LE(at + 8, icns.size());
        const std::string type(icns.begin() + at, icns.begin() + at + 4);
        const uint32_t length = read_u32_be(&icns[at + 4]);
        // An element's length counts its own 8-byte header. A smaller value would make the PNG
        // range run backwards, and 0 would keep the loop at the same place for ever.
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, icns.size());
        auto known = type_sizes.find(type);
        ASSERT_NE(known, type_sizes.end()) << type;
        expect_icon_png(&icns[at + 8], &icns[at] + length, known->second);
        at += length;
        ++seen;
    }
    EXPECT_EQ(at, icns.size());
    EXPECT_EQ(seen, std::size(velmora::icons::kIcnsElements));
}

TEST(BundleIcons, CommittedFilesAreWhatTheWriterProducesNow) {
    const auto files = velmora::icons::bundle_icon_files();
    ASSERT_EQ(files.size(), 5u);
    for (const auto& file : files) {
        const auto committed = read_file(std::string(VELMORA_SOURCE_DIR) + "/" + file.path);
        ASSERT_FALSE(committed.empty()) << file.path << " is missing";
        EXPECT_TRUE(committed == file.bytes)
            << file.path << " is stale: run `cmake --build <build> --target update-bundle-icons`";
    }
}

TEST(BundleIcons, PngFilesHaveTheSizesTheirNamesSay) {
    for (auto [path, size] : {std::pair{"icons/32x32.png", 32u},
                              {"icons/128x128.png", 128u},
                              {"icons/128x128@2x.png", 256u}}) {
        // The @2x file is named for 128 points at double scale, hence 256 pixels.
        const auto bytes = read_file(std::string(VELMORA_SOURCE_DIR) + "/" + path);
        expect_icon_png(bytes.data(), bytes.data() + bytes.size(), size);
    }
}

}  // namespace
