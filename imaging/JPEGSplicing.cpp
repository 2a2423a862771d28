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

// Canonical Huffman decoding: a 9-bit look-up for the short codes, code ranges per length for the rest.
class HuffmanDecoder {
public:
    explicit HuffmanDecoder(const HuffmanTable& table)
    {
        int code = 0;
        int index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = table.bits[length - 1];
            m_first[length] = code;
            m_offset[length] = index - code;
            for (int i = 0; i < count; ++i, ++code, ++index) {
                if (length <= kLookBits) {
                    const int spread = kLookBits - length;
                    for (int fill = 0; fill < (1 << spread); ++fill) {
                        m_look[(code << spread) | fill] = {uint8_t(length), table.values[index]};
                    }
                }
            }
            m_last[length] = code - 1;
            code <<= 1;
        }
        std::memcpy(m_values, table.values, sizeof m_values);
    }

    // The symbol at the front of the 16 bits given, and its code length; length 0 when no code matches.
    int decode(uint32_t next16, int* length) const
    {
        const Entry& entry = m_look[next16 >> (16 - kLookBits)];
        if (entry.length != 0) {
            *length = entry.length;
            return entry.symbol;
        }
        for (int l = kLookBits + 1; l <= 16; ++l) {
            const int code = int(next16 >> (16 - l));
            if (code <= m_last[l] && code >= m_first[l]) {
                *length = l;
                return m_values[m_offset[l] + code];
            }
        }
        *length = 0;
        return 0;
    }

private:
    static constexpr int kLookBits = 9;
    struct Entry {
        uint8_t length = 0;
        uint8_t symbol = 0;
    };
    Entry m_look[1 << kLookBits]{};
    int m_first[17]{};
    int m_last[17]{};
    int m_offset[17]{};
    uint8_t m_values[256]{};
};

// Entropy-coded bytes with their stuffing removed, most significant bit first. Past the first
// marker it delivers zero bits, counting only the real ones as loaded.
class BitReader {
public:
    BitReader(const uint8_t* position, const uint8_t* end)
        : m_position(position)
        , m_end(end)
    {
    }

    // Enough bits for a code and its value whenever fewer than 32 are left.
    void fill()
    {
        if (m_count >= 32) {
            return;
        }
        while (m_count <= 56) {
            uint8_t byte = 0;
            if (m_marker == nullptr) {
                if (m_position < m_end && *m_position != 0xFF) {
                    byte = *m_position++;
                    m_loaded += 8;
                } else if (m_position + 1 < m_end && m_position[1] == 0x00) {
                    byte = 0xFF;
                    m_position += 2;
                    m_loaded += 8;
                } else {
                    m_marker = m_position;
                }
            }
            m_bits |= uint64_t(byte) << (56 - m_count);
            m_count += 8;
        }
    }
    uint32_t peek(int count) const { return uint32_t(m_bits >> (64 - count)); }
    // More bits decoded than the data holds: cut or damaged data, found before a hostile frame
    // size makes the zero bits run on for millions of blocks.
    bool exhausted() const { return m_consumed > m_loaded; }
    void skip(int count)
    {
        m_bits <<= count;
        m_count -= count;
        m_consumed += uint64_t(count);
    }
    // The next count bits as a number, count at most 16, after a fill.
    uint32_t take(int count)
    {
        if (count == 0) {
            return 0;
        }
        const uint32_t value = peek(count);
        skip(count);
        return value;
    }

    // All bits decoded were real, only padding of fewer than eight one bits is left, and the
    // first marker comes right after it.
    const uint8_t* endAfterPadding()
    {
        fill();
        if (m_marker == nullptr || m_consumed > m_loaded) {
            return nullptr;
        }
        const int padding = int(m_loaded - m_consumed);
        if (padding >= 8 || (padding > 0 && peek(padding) != (1u << padding) - 1)) {
            return nullptr;
        }
        return m_marker;
    }

private:
    const uint8_t* m_position;
    const uint8_t* m_end;
    const uint8_t* m_marker = nullptr;
    uint64_t m_bits = 0;
    int m_count = 0;
    uint64_t m_loaded = 0;
    uint64_t m_consumed = 0;
};

int ExtendSign(uint32_t bits, int size)
{
    return bits < (1u << (size - 1)) ? int(bits) - (1 << size) + 1 : int(bits);
}

// One block, accepted only when the library's encoder writes exactly these codes for the
// coefficients they decode to: no run past the block, no run of zeros that no coefficient ends,
// no end-of-block symbol other than its own, DC values that need no wrapping.
bool ReadBlock(BitReader& reader, const HuffmanDecoder& dc, const HuffmanDecoder& ac, int* predictor)
{
    if (reader.exhausted()) {
        return false;
    }
    reader.fill();
    int length = 0;
    const int category = dc.decode(reader.peek(16), &length);
    if (length == 0 || category > 11) {
        return false;
    }
    reader.skip(length);
    if (category > 0) {
        *predictor += ExtendSign(reader.take(category), category);
        if (*predictor < -2047 || *predictor > 2047) {
            return false;
        }
    }
    bool openRun = false;
    for (int k = 1; k < 64;) {
        reader.fill();
        const int symbol = ac.decode(reader.peek(16), &length);
        if (length == 0) {
            return false;
        }
        reader.skip(length);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
            if (run == 15) {
                k += 16;
                openRun = true;
                continue;
            }
            return run == 0 && !openRun;
        }
        k += run;
        if (k > 63 || size > 10) {
            return false;
        }
        // The value itself does not matter: any of its size is coded alike.
        reader.skip(size);
        openRun = false;
        ++k;
    }
    return !openRun;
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

bool ScanIsCanonical(const uint8_t* scan, const uint8_t* end, uint32_t width, uint32_t height,
    const Component* components, int count, const uint8_t** eoi)
{
    const auto& tables = StandardTables();
    const HuffmanDecoder luminanceDC(tables[0]);
    const HuffmanDecoder luminanceAC(tables[1]);
    const HuffmanDecoder chrominanceDC(tables[2]);
    const HuffmanDecoder chrominanceAC(tables[3]);
    BitReader reader(scan, end);
    int predictors[3] = {0, 0, 0};
    if (count == 1) {
        const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
        for (uint64_t b = 0; b < blocks; ++b) {
            if (!ReadBlock(reader, luminanceDC, luminanceAC, &predictors[0])) {
                return false;
            }
        }
    } else {
        const uint32_t mcuWidth = 8 * uint32_t(components[0].horizontal);
        const uint32_t mcuHeight = 8 * uint32_t(components[0].vertical);
        const uint64_t mcus = uint64_t((width + mcuWidth - 1) / mcuWidth) * ((height + mcuHeight - 1) / mcuHeight);
        const int lumaBlocks = components[0].horizontal * components[0].vertical;
        for (uint64_t m = 0; m < mcus; ++m) {
            for (int b = 0; b < lumaBlocks; ++b) {
                if (!ReadBlock(reader, luminanceDC, luminanceAC, &predictors[0])) {
                    return false;
                }
            }
            if (!ReadBlock(reader, chrominanceDC, chrominanceAC, &predictors[1])
                || !ReadBlock(reader, chrominanceDC, chrominanceAC, &predictors[2])) {
                return false;
            }
        }
    }
    *eoi = reader.endAfterPadding();
    return *eoi != nullptr;
}

// The splice offset as below; without decodeScan, the scan is taken to be the library's own
// coding and only its end is checked.
size_t SpliceOffset(const void* jpeg, size_t length, bool decodeScan)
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

    if (!decodeScan) {
        return end - p > 2 && end[-2] == 0xFF && end[-1] == kMarkerEOI ? afterJFIF : 0;
    }
    const uint8_t* eoi = nullptr;
    if (!ScanIsCanonical(p, end, width, height, components, count, &eoi) || end - eoi != 2 || eoi[1] != kMarkerEOI) {
        return 0;
    }
    return afterJFIF;
}

} // namespace

size_t JPEGSpliceOffset(const void* jpeg, size_t length)
{
    return SpliceOffset(jpeg, length, true);
}

size_t JPEGSpliceOffsetOfOwnEncoding(const void* jpeg, size_t length)
{
    return SpliceOffset(jpeg, length, false);
}
