// Lossless re-wrapping with new metadata: for each of the five items a presence byte and a
// chunk (comment, EXIF, IRB, XMP, ICC, in the record's order), then the JPEG.
#include "FuzzInput.h"
#include "JPEGMetadata.h"
#include "UniqueHandle.h"

#include <array>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    std::array<QByteArray, 5> items;
    std::array<bool, 5> present{};
    for (size_t i = 0; i < items.size(); ++i) {
        present[i] = input.byte() & 1;
        items[i] = input.chunk();
    }
    const QByteArray jpeg = input.rest();
    auto pointer = [&](size_t i) -> const void* { return present[i] ? items[i].constData() : nullptr; };
    auto length = [&](size_t i) { return static_cast<uint32_t>(items[i].size()); };
    const JPEGMetadata metadata{pointer(0), length(0), pointer(1), length(1), pointer(2), length(2), pointer(3),
        length(3), pointer(4), length(4)};
    void* out = nullptr;
    size_t outLength = 0;
    const int result = JPEGDataCreateWithMetadata(jpeg.constData(), static_cast<size_t>(jpeg.size()), &metadata, &out,
        &outLength);
    const UniqueHandle<void, FreeMallocBlock> owned(out);
    // A failure must leave nothing to free; a success a buffer of the length it reports.
    if ((result != 0) != (out == nullptr) || (out == nullptr) != (outLength == 0)) {
        abort();
    }
    return 0;
}
