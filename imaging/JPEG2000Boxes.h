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

// What one SIZ segment of a codestream's main header claims.
struct JP2SizeClaim {
    uint32_t width; // of component 0, in its own sample grid
    uint32_t height;
    uint64_t tiles;
    uint32_t components;
    // Every component's size; empty when the segment's length does not fit its component count
    // or a component has a sub-sampling factor of 0.
    std::vector<JP2ComponentSize> componentSizes;
};

// The claims of every SIZ segment in the main header of the codestream that OpenJPEG reads: the
// one in the first Contiguous Codestream box among the top-level boxes, taken to run to the end of
// the data whatever length the box gives itself. A segment that OpenJPEG refuses before it builds
// anything (no tile, or component 0 without samples) claims nothing.
std::vector<JP2SizeClaim> JP2CodestreamSizeClaims(const uint8_t* bytes, size_t length);

// The components' sizes as the first SIZ segment of those claims gives them, or none when there
// is no claim or its sizes cannot be read.
std::optional<std::vector<JP2ComponentSize>> JP2CodestreamComponentSizes(const uint8_t* bytes, size_t length);
