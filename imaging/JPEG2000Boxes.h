// The little of the JP2 file structure that the decoder reads itself, in place in the caller's
// bytes: whether any box is there, the enumerated colour space of the JP2 header, whether the
// codestream may ask for a multiple-component transform, and what its header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct JP2Box {
    uint32_t type;
    size_t contents; // offset of the first byte after the box header
    size_t end;      // offset one past the box
};

// The box whose header starts at offset, inside [offset, limit); none when no box fits there.
std::optional<JP2Box> JP2ReadBox(const uint8_t* bytes, size_t offset, size_t limit);

// The enumerated colour space (EnumCS; 18 is sYCC) of the first colour specification box in the
// JP2 header box, or none when there is no such box or it gives no enumerated space.
std::optional<uint32_t> JP2EnumeratedColourSpace(const uint8_t* bytes, size_t length);

// False only when the codestream's main and tile-part headers parse and no COD segment in them
// asks for a multiple-component transform and no custom transform segment (MCT, MCC, MCO) is
// there; a file without a Contiguous Codestream box, or headers that do not parse, may.
bool JP2CodestreamMayTransformComponents(const uint8_t* bytes, size_t length);

// One component's size at full resolution, in its own sample grid.
struct JP2ComponentSize {
    uint32_t width;
    uint32_t height;
};

// A component's sub-sampling factors.
struct JP2ComponentFactors {
    uint32_t x;
    uint32_t y;
};

// What one SIZ segment of a codestream's main header claims.
struct JP2SizeClaim {
    uint32_t width = 0; // of component 0, in its own sample grid
    uint32_t height = 0;
    uint64_t tiles = 0;
    uint32_t components = 0;
    // Every component's size; empty when the segment's length does not fit its component count
    // or a component has a sub-sampling factor of 0.
    std::vector<JP2ComponentSize> componentSizes;
    // The image area and the tiling on the reference grid, and each component's factors (as many
    // as its sizes).
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t tileLeft = 0;
    uint32_t tileTop = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    std::vector<JP2ComponentFactors> componentFactors;
};

// The claims of every SIZ segment in the main header of the codestream that OpenJPEG reads: the
// one in the first Contiguous Codestream box among the top-level boxes, taken to run to the end of
// the data whatever length the box gives itself. A segment that OpenJPEG refuses before it builds
// anything (no tile, or component 0 without samples) claims nothing.
std::vector<JP2SizeClaim> JP2CodestreamSizeClaims(const uint8_t* bytes, size_t length);

// The components' sizes as the first SIZ segment of those claims gives them, or none when there
// is no claim or its sizes cannot be read.
std::optional<std::vector<JP2ComponentSize>> JP2CodestreamComponentSizes(const uint8_t* bytes, size_t length);

// What the coding style segments (COD, COC) of the main header and of the tile-part headers claim
// of the work a decode of one SIZ claim's tiling does. Each tile and component is counted with
// the most that any segment which may apply to it asks: the most resolutions and layers, the
// smallest precincts and code blocks. Tile parts are followed by their lengths as far as those
// hold.
struct JP2CodingClaim {
    uint32_t layers = 0;      // of the tile with the most
    uint32_t resolutions = 0; // of the tile-component with the most
    // Every tile's layers times its precincts of every component and resolution: the packets
    // the decoder reads, each at least a bit, even when it is empty.
    uint64_t packets = 0;
    // Every tile's layers times its code blocks: what the packet headers may visit.
    uint64_t codeBlockLayers = 0;
    uint64_t codeBlocks = 0;
    // Code blocks of the tile with the most.
    uint64_t largestTileCodeBlocks = 0;
};

// None when the claim has no component factors or the codestream holds no main header.
std::optional<JP2CodingClaim> JP2CodestreamCodingClaim(const uint8_t* bytes, size_t length, const JP2SizeClaim& size);
