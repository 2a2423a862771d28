// The little of the JP2 file structure that the decoder reads itself, in place in the caller's
// bytes: whether any box is there, the enumerated colour space of the JP2 header, and whether the
// codestream may ask for a multiple-component transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct JP2Box {
    uint32_t type;
    size_t contents;  // offset of the first byte after the box header
    size_t end;       // offset one past the box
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

// The components' sizes as the codestream's SIZ segment gives them, or none when the Contiguous
// Codestream box or its SIZ segment cannot be read.
std::optional<std::vector<JP2ComponentSize>> JP2CodestreamComponentSizes(const uint8_t* bytes, size_t length);
