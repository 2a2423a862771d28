#include "JPEG2000Boxes.h"

#include <algorithm>
#include <array>
#include <map>

namespace {

constexpr uint32_t kJP2HeaderBox = 0x6A703268;            // 'jp2h'
constexpr uint32_t kColourSpecificationBox = 0x636F6C72;  // 'colr'
constexpr uint32_t kContiguousCodestreamBox = 0x6A703263; // 'jp2c'
constexpr uint8_t kEnumeratedMethod = 1;

// Codestream markers, after their 0xFF byte.
constexpr uint8_t kStartOfCodestream = 0x4F;
constexpr uint8_t kImageAndTileSize = 0x51;
constexpr uint8_t kCodingStyleDefault = 0x52;
constexpr uint8_t kCodingStyleComponent = 0x53;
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

// The offset of the SOC marker of the codestream that OpenJPEG reads: the one in the first
// Contiguous Codestream box among the top-level boxes, which OpenJPEG takes to run to the end of
// the data without weighing its length.
std::optional<size_t> CodestreamStart(const uint8_t* bytes, size_t length)
{
    size_t start = 0;
    for (size_t offset = 0;;) {
        if (bytes == nullptr || offset > length || length - offset < 8) {
            return std::nullopt;
        }
        if (BigEndian(bytes + offset + 4, 4) == kContiguousCodestreamBox) {
            const bool extended = BigEndian(bytes + offset, 4) == 1;
            start = offset + (extended ? 16 : 8);
            break;
        }
        const std::optional<JP2Box> box = JP2ReadBox(bytes, offset, length);
        if (!box || box->end == offset) {
            return std::nullopt;
        }
        offset = box->end;
    }
    if (start + 2 > length || bytes[start] != 0xFF || bytes[start + 1] != kStartOfCodestream) {
        return std::nullopt;
    }
    return start;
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
    const std::optional<size_t> codestream = CodestreamStart(bytes, length);
    if (!codestream) {
        return {};
    }
    const size_t start = *codestream;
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
                JP2SizeClaim claim;
                claim.width = sampled(width, left, factorX);
                claim.height = sampled(height, top, factorY);
                claim.tiles = tiles;
                claim.components = components;
                claim.left = static_cast<uint32_t>(left);
                claim.top = static_cast<uint32_t>(top);
                claim.right = static_cast<uint32_t>(width);
                claim.bottom = static_cast<uint32_t>(height);
                claim.tileLeft = static_cast<uint32_t>(tileLeft);
                claim.tileTop = static_cast<uint32_t>(tileTop);
                claim.tileWidth = static_cast<uint32_t>(tileWidth);
                claim.tileHeight = static_cast<uint32_t>(tileHeight);
                if (segment == 38 + 3 * size_t(components)) {
                    for (uint32_t i = 0; i < components; ++i) {
                        const uint8_t* const entry = siz + 38 + 3 * i;
                        if (entry[1] == 0 || entry[2] == 0) {
                            claim.componentSizes.clear();
                            claim.componentFactors.clear();
                            break;
                        }
                        claim.componentSizes.push_back(
                            {sampled(width, left, entry[1]), sampled(height, top, entry[2])});
                        claim.componentFactors.push_back({entry[1], entry[2]});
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

namespace {

// Resolutions OpenJPEG decodes at most; a segment asking for more is refused there.
constexpr uint32_t kMaximumLevels = 32;
// Beyond these the sums below would take too long to be worth it; a decode refuses far fewer.
constexpr uint64_t kMaximumWeighedTiles = uint64_t(1) << 20;

// What the segments that may apply to one tile-component ask at most.
struct ComponentCoding {
    uint32_t levels = 0;
    uint32_t blockX = 10;
    uint32_t blockY = 10;
    std::array<uint8_t, kMaximumLevels + 1> precinctX;
    std::array<uint8_t, kMaximumLevels + 1> precinctY;

    ComponentCoding()
    {
        precinctX.fill(15);
        precinctY.fill(15);
    }

    void merge(const ComponentCoding& other)
    {
        levels = std::max(levels, other.levels);
        blockX = std::min(blockX, other.blockX);
        blockY = std::min(blockY, other.blockY);
        for (size_t r = 0; r <= kMaximumLevels; ++r) {
            precinctX[r] = std::min(precinctX[r], other.precinctX[r]);
            precinctY[r] = std::min(precinctY[r], other.precinctY[r]);
        }
    }
};

// One header's segments: the layers of its COD segments and each component's coding.
struct HeaderCoding {
    uint32_t layers = 0;
    std::vector<ComponentCoding> components;
};

// SPcod or SPcoc: levels, code-block width and height exponents less 2, style, wavelet, then with
// precincts one byte per resolution, the width exponent in the low four bits.
ComponentCoding ReadComponentCoding(const uint8_t* parameters, size_t size, bool precincts)
{
    ComponentCoding coding;
    if (size < 5) {
        return coding;
    }
    coding.levels = std::min<uint32_t>(parameters[0], kMaximumLevels);
    coding.blockX = std::clamp<uint32_t>(parameters[1] + 2u, 2, 10);
    coding.blockY = std::clamp<uint32_t>(parameters[2] + 2u, 2, 10);
    if (precincts && size >= 5 + size_t(coding.levels) + 1) {
        for (uint32_t r = 0; r <= coding.levels; ++r) {
            coding.precinctX[r] = parameters[5 + r] & 0x0F;
            coding.precinctY[r] = parameters[5 + r] >> 4;
        }
    }
    return coding;
}

// Takes in the COD and COC segments of one header, from offset up to the marker `last`; returns
// that marker's offset, or none when the header does not parse that far.
std::optional<size_t> ReadHeaderCoding(const uint8_t* bytes, size_t length, size_t offset, uint8_t last,
    uint32_t components, HeaderCoding* coding)
{
    while (offset + 2 <= length && bytes[offset] == 0xFF) {
        const uint8_t marker = bytes[offset + 1];
        if (marker == last) {
            return offset;
        }
        if (offset + 4 > length) {
            break;
        }
        const size_t segment = BigEndian(bytes + offset + 2, 2);
        if (segment < 2 || segment > length - offset - 2) {
            break;
        }
        const uint8_t* const contents = bytes + offset + 4;
        const size_t size = segment - 2;
        // COD: Scod, progression order, layers (2), transform, then SPcod.
        if (marker == kCodingStyleDefault && size >= 5) {
            coding->layers = std::max<uint32_t>(coding->layers, static_cast<uint32_t>(BigEndian(contents + 2, 2)));
            const ComponentCoding all = ReadComponentCoding(contents + 5, size - 5, (contents[0] & 1) != 0);
            for (ComponentCoding& component : coding->components) {
                component.merge(all);
            }
        }
        // COC: the component (two bytes past 256 components), Scoc, then SPcoc.
        const size_t index = components > 256 ? 2 : 1;
        if (marker == kCodingStyleComponent && size >= index + 1) {
            const auto component = static_cast<uint32_t>(BigEndian(contents, static_cast<int>(index)));
            if (component < components) {
                coding->components[component].merge(
                    ReadComponentCoding(contents + index + 1, size - index - 1, (contents[index] & 1) != 0));
            }
        }
        offset += 2 + segment;
    }
    return std::nullopt;
}

int64_t CeilDivPow2(int64_t value, uint32_t exponent)
{
    return -((-value) >> exponent);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Cells of a grid of 2^exponent over [begin, end); 0 when the span is empty.
uint64_t Cells(int64_t begin, int64_t end, uint32_t exponent)
{
    return end > begin ? static_cast<uint64_t>(CeilDivPow2(end, exponent) - (begin >> exponent)) : 0;
}

struct TileWork {
    uint64_t precincts = 0;
    uint64_t codeBlocks = 0;
    uint32_t resolutions = 0;
};

// One tile-component over [x0, x1) x [y0, y1) of its own grid, as OpenJPEG lays out its
// resolutions, precincts, sub-bands and code blocks.
void AddComponentWork(const ComponentCoding& coding, int64_t x0, int64_t y0, int64_t x1, int64_t y1, TileWork* work)
{
    work->resolutions = std::max(work->resolutions, coding.levels + 1);
    for (uint32_t r = 0; r <= coding.levels; ++r) {
        const uint32_t level = coding.levels - r;
        const int64_t rx0 = CeilDivPow2(x0, level);
        const int64_t ry0 = CeilDivPow2(y0, level);
        const int64_t rx1 = CeilDivPow2(x1, level);
        const int64_t ry1 = CeilDivPow2(y1, level);
        const uint32_t precinctX = coding.precinctX[r];
        const uint32_t precinctY = coding.precinctY[r];
        work->precincts = SaturatingAdd(work->precincts,
            SaturatingMultiply(Cells(rx0, rx1, precinctX), Cells(ry0, ry1, precinctY)));
        if (rx1 <= rx0 || ry1 <= ry0) {
            continue;
        }
        // Code blocks do not cross the precincts, whose sub-band share is half their size.
        const uint32_t groupX = r == 0 ? precinctX : std::max<uint32_t>(precinctX, 1) - 1;
        const uint32_t groupY = r == 0 ? precinctY : std::max<uint32_t>(precinctY, 1) - 1;
        const uint32_t blockX = std::min(coding.blockX, groupX);
        const uint32_t blockY = std::min(coding.blockY, groupY);
        if (r == 0) {
            work->codeBlocks = SaturatingAdd(work->codeBlocks,
                SaturatingMultiply(Cells(rx0, rx1, blockX), Cells(ry0, ry1, blockY)));
            continue;
        }
        // HL, LH and HH: shifted by half a step where their high-pass side lies.
        for (const auto& [shiftX, shiftY] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
            const int64_t bx0 = CeilDivPow2(x0 - (int64_t(shiftX) << level), level + 1);
            const int64_t by0 = CeilDivPow2(y0 - (int64_t(shiftY) << level), level + 1);
            const int64_t bx1 = CeilDivPow2(x1 - (int64_t(shiftX) << level), level + 1);
            const int64_t by1 = CeilDivPow2(y1 - (int64_t(shiftY) << level), level + 1);
            if (bx1 > bx0 && by1 > by0) {
                work->codeBlocks = SaturatingAdd(work->codeBlocks,
                    SaturatingMultiply(Cells(bx0, bx1, blockX), Cells(by0, by1, blockY)));
            }
        }
    }
}

} // namespace

std::optional<JP2CodingClaim> JP2CodestreamCodingClaim(const uint8_t* bytes, size_t length, const JP2SizeClaim& size)
{
    const std::optional<size_t> start = CodestreamStart(bytes, length);
    const auto components = static_cast<uint32_t>(size.componentFactors.size());
    if (!start || components == 0 || size.tiles == 0 || size.tiles > kMaximumWeighedTiles) {
        return std::nullopt;
    }
    HeaderCoding main;
    main.components.resize(components);
    const std::optional<size_t> firstTilePart = ReadHeaderCoding(bytes, length, *start + 2, kStartOfTile, components,
        &main);
    if (!firstTilePart) {
        return std::nullopt;
    }
    // Each tile part: SOT, Lsot, Isot (2), Psot (4, its length from its SOT; 0 for the last one),
    // TPsot, TNsot, then its header up to SOD.
    std::map<uint64_t, HeaderCoding> tiles;
    for (size_t offset = *firstTilePart;
         offset + 12 <= length && bytes[offset] == 0xFF && bytes[offset + 1] == kStartOfTile;) {
        const uint64_t tile = BigEndian(bytes + offset + 4, 2);
        const uint64_t tilePart = BigEndian(bytes + offset + 6, 4);
        if (tile >= size.tiles) {
            break;
        }
        HeaderCoding& coding = tiles[tile];
        coding.components.resize(components);
        const std::optional<size_t> data = ReadHeaderCoding(bytes, length, offset + 12, kStartOfData, components,
            &coding);
        if (!data || tilePart == 0 || tilePart < *data + 2 - offset || tilePart > length - offset) {
            break;
        }
        offset += tilePart;
    }

    JP2CodingClaim claim;
    const uint64_t columns = (uint64_t(size.right) - size.tileLeft + size.tileWidth - 1) / size.tileWidth;
    for (uint64_t tile = 0; tile < size.tiles; ++tile) {
        const auto found = tiles.find(tile);
        const HeaderCoding* const own = found != tiles.end() ? &found->second : nullptr;
        const uint32_t layers = std::max(main.layers, own ? own->layers : 0);
        // The tile on the reference grid, within the image.
        const uint64_t column = tile % columns;
        const uint64_t row = tile / columns;
        const int64_t tx0 = std::max<int64_t>(int64_t(size.tileLeft) + int64_t(column * size.tileWidth), size.left);
        const int64_t ty0 = std::max<int64_t>(int64_t(size.tileTop) + int64_t(row * size.tileHeight), size.top);
        const int64_t tx1 = std::min<int64_t>(int64_t(size.tileLeft) + int64_t((column + 1) * size.tileWidth),
            size.right);
        const int64_t ty1 = std::min<int64_t>(int64_t(size.tileTop) + int64_t((row + 1) * size.tileHeight),
            size.bottom);
        TileWork work;
        for (uint32_t c = 0; c < components; ++c) {
            ComponentCoding coding = main.components[c];
            if (own) {
                coding.merge(own->components[c]);
            }
            const JP2ComponentFactors& factors = size.componentFactors[c];
            AddComponentWork(coding, (tx0 + factors.x - 1) / factors.x, (ty0 + factors.y - 1) / factors.y,
                (tx1 + factors.x - 1) / factors.x, (ty1 + factors.y - 1) / factors.y, &work);
        }
        claim.layers = std::max(claim.layers, layers);
        claim.resolutions = std::max(claim.resolutions, work.resolutions);
        claim.packets = SaturatingAdd(claim.packets, SaturatingMultiply(layers, work.precincts));
        claim.codeBlockLayers = SaturatingAdd(claim.codeBlockLayers, SaturatingMultiply(layers, work.codeBlocks));
        claim.codeBlocks = SaturatingAdd(claim.codeBlocks, work.codeBlocks);
        claim.largestTileCodeBlocks = std::max(claim.largestTileCodeBlocks, work.codeBlocks);
    }
    return claim;
}
