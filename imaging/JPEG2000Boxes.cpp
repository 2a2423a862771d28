#include "JPEG2000Boxes.h"

namespace {

constexpr uint32_t kJP2HeaderBox = 0x6A703268;            // 'jp2h'
constexpr uint32_t kColourSpecificationBox = 0x636F6C72;  // 'colr'
constexpr uint32_t kContiguousCodestreamBox = 0x6A703263; // 'jp2c'
constexpr uint8_t kEnumeratedMethod = 1;

// Codestream markers, after their 0xFF byte.
constexpr uint8_t kStartOfCodestream = 0x4F;
constexpr uint8_t kImageAndTileSize = 0x51;
constexpr uint8_t kCodingStyleDefault = 0x52;
constexpr uint8_t kStartOfTile = 0x90;
constexpr uint8_t kStartOfData = 0x93;
constexpr uint8_t kEndOfCodestream = 0xD9;
constexpr uint8_t kComponentTransformation = 0x74;
constexpr uint8_t kComponentCollection = 0x75;
constexpr uint8_t kComponentTransformOrdering = 0x77;

uint64_t BigEndian(const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::optional<JP2Box> FindBox(const uint8_t* bytes, size_t offset, size_t limit, uint32_t type)
{
    while (offset < limit) {
        const std::optional<JP2Box> box = JP2ReadBox(bytes, offset, limit);
        if (!box) {
            return std::nullopt;
        }
        if (box->type == type) {
            return box;
        }
        offset = box->end;
    }
    return std::nullopt;
}

enum class HeaderScan { Plain, Transforming, Unreadable };

// Walks the marker segments of one header from offset up to the marker that ends it (SOT for the
// main header, SOD for a tile-part header); *end receives that marker's offset.
HeaderScan ScanHeader(const uint8_t* codestream, size_t length, size_t offset, uint8_t last, size_t* end)
{
    while (offset + 2 <= length && codestream[offset] == 0xFF) {
        const uint8_t marker = codestream[offset + 1];
        if (marker == last) {
            *end = offset;
            return HeaderScan::Plain;
        }
        if (offset + 4 > length) {
            break;
        }
        const size_t segment = BigEndian(codestream + offset + 2, 2);
        if (segment < 2 || segment > length - offset - 2) {
            break;
        }
        if (marker == kComponentTransformation || marker == kComponentCollection
            || marker == kComponentTransformOrdering) {
            return HeaderScan::Transforming;
        }
        // Lcod, Scod, progression order, number of layers, then the transform byte.
        if (marker == kCodingStyleDefault) {
            if (segment < 7) {
                break;
            }
            if (codestream[offset + 8] != 0) {
                return HeaderScan::Transforming;
            }
        }
        offset += 2 + segment;
    }
    return HeaderScan::Unreadable;
}

} // namespace

std::optional<JP2Box> JP2ReadBox(const uint8_t* bytes, size_t offset, size_t limit)
{
    if (bytes == nullptr || offset > limit || limit - offset < 8) {
        return std::nullopt;
    }
    const size_t available = limit - offset;
    uint64_t length = BigEndian(bytes + offset, 4);
    const auto type = static_cast<uint32_t>(BigEndian(bytes + offset + 4, 4));
    size_t header = 8;
    if (length == 0) {
        length = available; // the box runs to the end of what holds it
    } else if (length == 1) {
        if (available < 16) {
            return std::nullopt;
        }
        length = BigEndian(bytes + offset + 8, 8);
        header = 16;
    }
    if (length < header || length > available) {
        return std::nullopt;
    }
    return JP2Box{type, offset + header, offset + static_cast<size_t>(length)};
}

std::optional<uint32_t> JP2EnumeratedColourSpace(const uint8_t* bytes, size_t length)
{
    const std::optional<JP2Box> header = FindBox(bytes, 0, length, kJP2HeaderBox);
    if (!header) {
        return std::nullopt;
    }
    const std::optional<JP2Box> colour = FindBox(bytes, header->contents, header->end, kColourSpecificationBox);
    // Method, precedence and approximation bytes, then the 32-bit enumerated space.
    if (!colour || colour->end - colour->contents < 7 || bytes[colour->contents] != kEnumeratedMethod) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(BigEndian(bytes + colour->contents + 3, 4));
}

bool JP2CodestreamMayTransformComponents(const uint8_t* bytes, size_t length)
{
    const std::optional<JP2Box> box = FindBox(bytes, 0, length, kContiguousCodestreamBox);
    if (!box) {
        return true;
    }
    const uint8_t* const codestream = bytes + box->contents;
    const size_t size = box->end - box->contents;
    if (size < 2 || codestream[0] != 0xFF || codestream[1] != kStartOfCodestream) {
        return true;
    }
    size_t offset = 0;
    if (ScanHeader(codestream, size, 2, kStartOfTile, &offset) != HeaderScan::Plain) {
        return true;
    }
    // Each tile part: SOT, Lsot (10), Isot (2), Psot (4, the tile part's length from its SOT; 0 for
    // the last one), TPsot, TNsot, then its header up to SOD.
    while (offset + 2 <= size) {
        if (codestream[offset] != 0xFF) {
            return true;
        }
        if (codestream[offset + 1] == kEndOfCodestream) {
            return false;
        }
        if (codestream[offset + 1] != kStartOfTile || offset + 12 > size) {
            return true;
        }
        const uint64_t tilePart = BigEndian(codestream + offset + 6, 4);
        size_t dataStart = 0;
        if (ScanHeader(codestream, size, offset + 12, kStartOfData, &dataStart) != HeaderScan::Plain) {
            return true;
        }
        if (tilePart == 0) {
            return false;
        }
        if (tilePart < dataStart + 2 - offset) {
            return true;
        }
        offset += tilePart;
    }
    // A codestream cut short: the decoder sees no header beyond its end either.
    return false;
}

std::vector<JP2SizeClaim> JP2CodestreamSizeClaims(const uint8_t* bytes, size_t length)
{
    // OpenJPEG reads the top-level boxes in order and stops at the first codestream box, without
    // weighing its length.
    size_t start = 0;
    for (size_t offset = 0;;) {
        if (bytes == nullptr || offset > length || length - offset < 8) {
            return {};
        }
        if (BigEndian(bytes + offset + 4, 4) == kContiguousCodestreamBox) {
            const bool extended = BigEndian(bytes + offset, 4) == 1;
            start = offset + (extended ? 16 : 8);
            break;
        }
        const std::optional<JP2Box> box = JP2ReadBox(bytes, offset, length);
        if (!box || box->end == offset) {
            return {};
        }
        offset = box->end;
    }
    if (start + 2 > length || bytes[start] != 0xFF || bytes[start + 1] != kStartOfCodestream) {
        return {};
    }
    std::vector<JP2SizeClaim> claims;
    // Each marker segment: the marker, Lxxx (its length from Lxxx on), the parameters.
    for (size_t offset = start + 2; offset + 4 <= length && bytes[offset] == 0xFF;) {
        const uint8_t marker = bytes[offset + 1];
        if (marker == kStartOfTile || marker == kEndOfCodestream) {
            break;
        }
        const size_t segment = BigEndian(bytes + offset + 2, 2);
        if (segment < 2 || segment > length - offset - 2) {
            break;
        }
        // Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, then Ssiz, XRsiz
        // and YRsiz of each component.
        if (marker == kImageAndTileSize && segment >= 41) {
            const uint8_t* siz = bytes + offset + 2;
            const uint64_t width = BigEndian(siz + 4, 4);
            const uint64_t height = BigEndian(siz + 8, 4);
            const uint64_t left = BigEndian(siz + 12, 4);
            const uint64_t top = BigEndian(siz + 16, 4);
            const uint64_t tileWidth = BigEndian(siz + 20, 4);
            const uint64_t tileHeight = BigEndian(siz + 24, 4);
            const uint64_t tileLeft = BigEndian(siz + 28, 4);
            const uint64_t tileTop = BigEndian(siz + 32, 4);
            const auto components = static_cast<uint32_t>(BigEndian(siz + 36, 2));
            const uint64_t factorX = siz[39];
            const uint64_t factorY = siz[40];
            if (tileWidth != 0 && tileHeight != 0 && width > tileLeft && height > tileTop && width > left
                && height > top && factorX != 0 && factorY != 0) {
                const auto sampled = [](uint64_t end, uint64_t begin, uint64_t factor) {
                    return static_cast<uint32_t>((end + factor - 1) / factor - (begin + factor - 1) / factor);
                };
                const uint64_t tiles = ((width - tileLeft + tileWidth - 1) / tileWidth)
                    * ((height - tileTop + tileHeight - 1) / tileHeight);
                JP2SizeClaim claim{sampled(width, left, factorX), sampled(height, top, factorY), tiles, components, {}};
                if (segment == 38 + 3 * size_t(components)) {
                    for (uint32_t i = 0; i < components; ++i) {
                        const uint8_t* const entry = siz + 38 + 3 * i;
                        if (entry[1] == 0 || entry[2] == 0) {
                            claim.componentSizes.clear();
                            break;
                        }
                        claim.componentSizes.push_back(
                            {sampled(width, left, entry[1]), sampled(height, top, entry[2])});
                    }
                }
                claims.push_back(std::move(claim));
            }
        }
        offset += 2 + segment;
    }
    return claims;
}

std::optional<std::vector<JP2ComponentSize>> JP2CodestreamComponentSizes(const uint8_t* bytes, size_t length)
{
    std::vector<JP2SizeClaim> claims = JP2CodestreamSizeClaims(bytes, length);
    if (claims.empty() || claims.front().componentSizes.empty()) {
        return std::nullopt;
    }
    return std::move(claims.front().componentSizes);
}
