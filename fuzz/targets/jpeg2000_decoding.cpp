// JPEG 2000 decoding: fit mode, orientation, target size, keepYCbCr and region, then the file.
#include "FuzzInput.h"
#include "JPEG2000Decoding.h"

namespace {

// The decoder's own bounds, lowered: every input still meets each check, and what one may claim
// stays a few seconds' work and a few dozen megabytes.
bool LowerLimits()
{
    JPEG2000Limits limits;
    limits.pixels = uint64_t(1) << 22;
    limits.decodedBytes = uint64_t(4) << 22;
    limits.tiles = 1024;
    limits.tileComponents = 4096;
    // A sixteenth of the usual packets and code block layers: a tenth of a second of claimed layers.
    limits.packets = uint64_t(1) << 20;
    limits.codeBlockLayers = uint64_t(1) << 21;
    JPEG2000SetLimits(limits);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool lowered = LowerLimits();
    (void)lowered;
    FuzzInput input(data, size);
    const auto fitMode = static_cast<JPEG2000FitMode>(input.byte() % 6);
    const auto orientation = static_cast<ImageOrientation>(1 + input.byte() % 8);
    const unsigned int targetSize = input.u16();
    const bool keepYCbCr = input.byte() & 1;
    ImageRect region;
    region.x = static_cast<int16_t>(input.u16());
    region.y = static_cast<int16_t>(input.u16());
    region.width = static_cast<int16_t>(input.u16());
    region.height = static_cast<int16_t>(input.u16());
    const QByteArray file = input.rest();
    PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(file.constData(), static_cast<size_t>(file.size()),
        fitMode, orientation, targetSize, keepYCbCr, region));
    return 0;
}
