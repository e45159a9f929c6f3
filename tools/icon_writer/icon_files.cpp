/*
 * Turns square RGBA pixels into PNG bytes and packs those PNGs into ICO and ICNS containers, all
 * in memory. Pixels come from config::render_icon, pass through encode_png, and are then either
 * returned as they are or copied whole into a container behind size fields. Byte order differs by
 * format: PNG and ICNS fields are big-endian, ICO fields little-endian. Failures surface as
 * exceptions from encode_png, which the container builders let through.
 */
#include "icon_files.h"

#include <zlib.h>

#include <map>
#include <stdexcept>

#include "config/window_icon.h"

namespace velmora::icons {

namespace {

void put_u32_be(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_u16_le(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32_le(Bytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char type[4], const Bytes& data) {
    put_u32_be(out, static_cast<uint32_t>(data.size()));
    // Kept as an index, not a pointer, because the inserts below may reallocate the buffer.
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data, not the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    put_u32_be(out, static_cast<uint32_t>(crc));
}

}  // namespace

Bytes encode_png(const std::vector<uint8_t>& rgba, unsigned size) {
    // Widened before multiplying so the row length is computed in size_t rather than unsigned.
    const std::size_t row = std::size_t{size} * 4;
    // Zero needs its own test: an empty buffer would otherwise match 0 * 0 and pass.
    if (size == 0 || rgba.size() != row * size)
        throw std::invalid_argument("encode_png: wrong pixel count");

    // Every scanline with filter type 0 (none): the picture is flat colour, which deflate
    // already squeezes well, and the output stays simple to check.
    Bytes raw;
    // Each row gains one filter byte, so a 16-pixel image takes (64 + 1) * 16 = 1040 bytes.
    raw.reserve((row + 1) * size);
    for (unsigned y = 0; y < size; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + y * row, rgba.begin() + (y + 1) * row);
    }
    // In and out value: compress2 reads it as the buffer's capacity and overwrites it with the
    // length really used, hence the resize afterwards.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        throw std::runtime_error("encode_png: deflate failed");
    }
    packed.resize(packed_size);

    Bytes ihdr;
    put_u32_be(ihdr, size);
    put_u32_be(ihdr, size);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter set 0, no interlace

    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

Bytes icon_png(unsigned size) { return encode_png(config::render_icon(size), size); }

Bytes icon_ico() {
    std::vector<Bytes> images;
    for (unsigned s : kIcoSizes) images.push_back(icon_png(s));

    const std::size_t count = images.size();
    Bytes out;
    put_u16_le(out, 0);  // reserved
    put_u16_le(out, 1);  // type: icon
    put_u16_le(out, static_cast<uint16_t>(count));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with seven sizes,
    // 6 + 16 * 7 = 118. Each entry then advances the offset by its own image's length.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned s = kIcoSizes[i];
        // A width or height of 256 is written as 0.
        out.push_back(static_cast<uint8_t>(s >= 256 ? 0 : s));
        out.push_back(static_cast<uint8_t>(s >= 256 ? 0 : s));
        out.push_back(0);     // no palette
        out.push_back(0);     // reserved
        put_u16_le(out, 1);   // colour planes
        put_u16_le(out, 32);  // bits per pixel
        put_u32_le(out, static_cast<uint32_t>(images[i].size()));
        put_u32_le(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    // Must follow the same order as the entries, since their offsets were summed in that order.
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

Bytes icon_icns() {
    std::map<unsigned, Bytes> by_size;  // several element types share one size
    Bytes body;
    for (const auto& element : kIcnsElements) {
        // Only a size's first appearance is rendered; ic11 reuses the 32-pixel PNG made for icp5.
        auto [it, fresh] = by_size.try_emplace(element.size);
        if (fresh) it->second = icon_png(element.size);
        body.insert(body.end(), element.type, element.type + 4);
        put_u32_be(body,
                   static_cast<uint32_t>(8 + it->second.size()));  // length includes the header
        body.insert(body.end(), it->second.begin(), it->second.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_u32_be(out, static_cast<uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<NamedFile> bundle_icon_files() {
    return {
        {"icons/32x32.png", icon_png(32)},       {"icons/128x128.png", icon_png(128)},
        {"icons/128x128@2x.png", icon_png(256)}, {"icons/icon.icns", icon_icns()},
        {"icons/icon.ico", icon_ico()},
    };
}

}  // namespace velmora::icons
