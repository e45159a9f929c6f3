/*
 * Turns the bytes of a PNG file into its size and a flat RGBA buffer, or into a short reason for
 * refusing it. One pass walks the chunks, taking the size from IHDR and joining the IDAT data;
 * only then is the joined stream inflated, since a single zlib stream may be split over several
 * chunks. A last pass rebuilds the rows from top to bottom, as each row may be predicted from the
 * finished one above it. Tests compare the reason texts, so changing one can break a test.
 */
#pragma once
// A small PNG reader for the tests: checks the signature and every chunk's CRC, reads an
// 8-bit RGBA, non-interlaced image and undoes the scanline filters. Independent of the
// writer under test apart from zlib's inflate.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

struct DecodedPng {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgba;
};

inline uint32_t read_u32_be(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline std::optional<DecodedPng> decode_png(const std::vector<uint8_t>& file,
                                            std::string* why = nullptr) {
    auto fail = [why](const char* reason) -> std::optional<DecodedPng> {
        if (why) *why = reason;
        return std::nullopt;
    };
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
        return fail("signature");

    DecodedPng png;
    std::vector<uint8_t> idat;
    bool seen_header = false, seen_end = false;
    std::size_t at = 8;
    while (at < file.size() && !seen_end) {
        // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. The loop condition
        // keeps the subtraction from wrapping.
        if (file.size() - at < 12) return fail("truncated chunk");
        const uint32_t length = read_u32_be(&file[at]);
        // Subtracting from what is left, rather than adding to length, avoids overflow on a huge
        // length. With 20 bytes left, length may be at most 8.
        if (file.size() - at - 12 < length) return fail("chunk overruns file");
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = type + 4;
        // The CRC covers the type and the data but not the length field.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), type, 4 + length);
        if (crc != read_u32_be(data + length)) return fail("chunk CRC");
        const std::string name(type, type + 4);
        if (name == "IHDR") {
            if (length != 13) return fail("IHDR length");
            png.width = read_u32_be(data);
            png.height = read_u32_be(data + 4);
            // depth 8, colour type 6 (RGBA), deflate, standard filters, no interlace
            if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return fail("unsupported IHDR");
            }
            seen_header = true;
        } else if (name == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (name == "IEND") {
            seen_end = true;
        } else if (!(type[0] & 0x20)) {
            return fail("unknown critical chunk");
        }
        at += 12 + length;
    }
    // The loop stops at IEND, so bytes after it leave at short of the file size and are refused
    // too.
    if (!seen_header || !seen_end || at != file.size()) return fail("chunk order");

    const std::size_t stride = std::size_t{png.width} * 4;
    // Every row is preceded by one filter byte: 9 pixels make a stride of 36, and 9 rows 37 * 9 =
    // 333 bytes.
    std::vector<uint8_t> raw((stride + 1) * png.height);
    uLongf raw_size = raw.size();
    // The buffer has exactly the expected size, so a longer stream makes uncompress fail and a
    // shorter one shows in raw_size.
    if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK ||
        raw_size != raw.size()) {
        return fail("image data");
    }

    png.rgba.resize(stride * png.height);
    for (std::size_t y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* out = &png.rgba[y * stride];
        const uint8_t* up = y ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Neighbours come from the rebuilt output, not the filtered input: a is the same
            // channel one pixel to the left, b the byte above, c the one above and to the left.
            // Outside the picture they count as 0.
            const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0,
                      c = (up && i >= 4) ? up[i - 4] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    predictor = 0;
                    break;
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    predictor = (a + b) / 2;
                    break;
                case 4: {
                    // Paeth picks the neighbour nearest to a + b - c, with ties going to a, then
                    // b. For a = 10, b = 20, c = 15, p is 15 and c wins.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    return fail("filter type");
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            out[i] = static_cast<uint8_t>(in[i] + predictor);
        }
    }
    return png;
}

}  // namespace velmora::test
