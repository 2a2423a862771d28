#include "JPEGSplicing.h"

#include "JPEGEncoding.h"

#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMarkerSOI = 0xD8;
constexpr int kMarkerEOI = 0xD9;
constexpr int kMarkerAPP0 = 0xE0;
constexpr int kMarkerDQT = 0xDB;
constexpr int kMarkerSOF0 = 0xC0;
constexpr int kMarkerDHT = 0xC4;
constexpr int kMarkerSOS = 0xDA;

// A Huffman table as a DHT segment carries it: 16 counts, then the symbols.
struct HuffmanTable {
    uint8_t bits[16]{};
    uint8_t values[256]{};
    int count = 0;
};

// The four tables that jpeg_set_defaults installs, which the re-wrap codes with: DC 0, AC 0,
// DC 1, AC 1. Read once from the library itself.
const std::array<HuffmanTable, 4>& StandardTables()
{
    static const std::array<HuffmanTable, 4> tables = [] {
        std::array<HuffmanTable, 4> result;
        jpeg_compress_struct compressor{};
        jpeg_error_mgr errors;
        compressor.err = jpeg_std_error(&errors);
        jpeg_create_compress(&compressor);
        compressor.in_color_space = JCS_YCbCr;
        compressor.input_components = 3;
        jpeg_set_defaults(&compressor);
        const JHUFF_TBL* const sources[4] = {compressor.dc_huff_tbl_ptrs[0], compressor.ac_huff_tbl_ptrs[0],
            compressor.dc_huff_tbl_ptrs[1], compressor.ac_huff_tbl_ptrs[1]};
        for (size_t t = 0; t < 4; ++t) {
            for (int l = 0; l < 16; ++l) {
                result[t].bits[l] = sources[t]->bits[l + 1];
                result[t].count += sources[t]->bits[l + 1];
            }
            std::memcpy(result[t].values, sources[t]->huffval, size_t(result[t].count));
        }
        jpeg_destroy_compress(&compressor);
        return result;
    }();
    return tables;
}

struct Component {
    int id;
    int horizontal;
    int vertical;
    int quantTable;
};

uint32_t Read16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

} // namespace

size_t JPEGSpliceOffsetOfOwnEncoding(const void* jpeg, size_t length)
{
    const auto* const data = static_cast<const uint8_t*>(jpeg);
    const uint8_t* const end = data + length;
    // SOI, then APP0 "JFIF" as the library writes it: version 1.x, no thumbnail.
    static const uint8_t kJFIF[] = {0xFF, kMarkerSOI, 0xFF, kMarkerAPP0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
    if (length < 20 + 2 || std::memcmp(data, kJFIF, sizeof kJFIF) != 0 || data[18] != 0 || data[19] != 0) {
        return 0;
    }
    const size_t afterJFIF = 20;
    const uint8_t* p = data + afterJFIF;
    // Each segment whole inside the data; returns its data and length, or null.
    const auto segment = [&](int marker, uint32_t* dataLength) -> const uint8_t* {
        if (end - p < 4 || p[0] != 0xFF || p[1] != marker) {
            return nullptr;
        }
        const uint32_t segmentLength = Read16(p + 2);
        if (segmentLength < 2 || uint64_t(end - p) < 2 + uint64_t(segmentLength)) {
            return nullptr;
        }
        const uint8_t* contents = p + 4;
        *dataLength = segmentLength - 2;
        p += 2 + segmentLength;
        return contents;
    };

    // The quantisation tables, one 8-bit table per segment.
    int tableOrder[4];
    int tables = 0;
    while (end - p >= 2 && p[0] == 0xFF && p[1] == kMarkerDQT) {
        uint32_t size = 0;
        const uint8_t* table = segment(kMarkerDQT, &size);
        if (table == nullptr || size != 65 || (table[0] >> 4) != 0 || (table[0] & 15) > 3 || tables == 4) {
            return 0;
        }
        tableOrder[tables++] = table[0] & 15;
    }

    uint32_t size = 0;
    const uint8_t* frame = segment(kMarkerSOF0, &size);
    if (frame == nullptr || size < 6 || frame[0] != 8) {
        return 0;
    }
    const uint32_t height = Read16(frame + 1);
    const uint32_t width = Read16(frame + 3);
    const int count = frame[5];
    if ((count != 1 && count != 3) || size != 6 + 3 * uint32_t(count) || width == 0 || height == 0
        || width > kJPEGMaximumDimension || height > kJPEGMaximumDimension
        || uint64_t(width) * height > kJPEGMaximumPixels) {
        return 0;
    }
    Component components[3];
    int used = 0;
    for (int c = 0; c < count; ++c) {
        const uint8_t* entry = frame + 6 + 3 * c;
        components[c] = {entry[0], entry[1] >> 4, entry[1] & 15, entry[2]};
        for (int other = 0; other < c; ++other) {
            if (components[other].id == components[c].id) {
                return 0;
            }
        }
        const bool luma = c == 0;
        const bool sampling = luma ? components[c].horizontal >= 1 && components[c].horizontal <= 2
                && components[c].vertical >= 1 && components[c].vertical <= 2
                                   : components[c].horizontal == 1 && components[c].vertical == 1;
        if (!sampling || components[c].quantTable > 3) {
            return 0;
        }
        // The tables are written once each, in the order the components first use them.
        bool seen = false;
        for (int other = 0; other < c; ++other) {
            seen = seen || components[other].quantTable == components[c].quantTable;
        }
        if (!seen) {
            if (used == tables || tableOrder[used] != components[c].quantTable) {
                return 0;
            }
            ++used;
        }
    }
    if (used != tables) {
        return 0;
    }

    // DC and AC table 0, then for colour DC and AC table 1, each the standard one in a segment of its own.
    const auto& standard = StandardTables();
    const int huffmanTables = count == 1 ? 2 : 4;
    for (int t = 0; t < huffmanTables; ++t) {
        const uint8_t* table = segment(kMarkerDHT, &size);
        const HuffmanTable& expected = standard[size_t(t)];
        const uint8_t index = uint8_t(((t & 1) << 4) | (t >> 1));
        if (table == nullptr || size != 17 + uint32_t(expected.count) || table[0] != index
            || std::memcmp(table + 1, expected.bits, 16) != 0
            || std::memcmp(table + 17, expected.values, size_t(expected.count)) != 0) {
            return 0;
        }
    }

    const uint8_t* scan = segment(kMarkerSOS, &size);
    if (scan == nullptr || size != 4 + 2 * uint32_t(count) || scan[0] != count) {
        return 0;
    }
    for (int c = 0; c < count; ++c) {
        if (scan[1 + 2 * c] != components[c].id || scan[2 + 2 * c] != (c == 0 ? 0x00 : 0x11)) {
            return 0;
        }
    }
    const uint8_t* spectral = scan + 1 + 2 * count;
    if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) {
        return 0;
    }

    // The scan is the library's own coding of its coefficients; only its end is checked.
    return end - p > 2 && end[-2] == 0xFF && end[-1] == kMarkerEOI ? afterJFIF : 0;
}
