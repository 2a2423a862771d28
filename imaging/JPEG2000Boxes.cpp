#include "JPEG2000Boxes.h"

namespace {

constexpr uint32_t kJP2HeaderBox = 0x6A703268;  // 'jp2h'
constexpr uint32_t kColourSpecificationBox = 0x636F6C72;  // 'colr'
constexpr uint8_t kEnumeratedMethod = 1;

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
        length = available;  // the box runs to the end of what holds it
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
