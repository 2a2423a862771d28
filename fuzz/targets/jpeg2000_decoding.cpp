// JPEG 2000 decoding: fit mode, orientation, target size, keepYCbCr and region, then the file.
#include "FuzzInput.h"
#include "JPEG2000Decoding.h"

#include <QtEndian>


namespace {

// OpenJPEG would otherwise decode whatever a codestream header claims (up to the decoder's
// own limit of 2^28 pixels), which ties one input up for minutes: inputs whose header asks
// for more than this much work are passed over. Every SIZ segment found counts, so a false
// one in front cannot hide the real one.
constexpr uint64_t kMaximumSamples = uint64_t(1) << 22;
constexpr uint64_t kMaximumTiles = 1024;

bool ClaimsTooMuch(const uint8_t* data, size_t size)
{
    // SOC, SIZ, Lsiz, Rsiz, then Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz (32 bits each)
    // and Csiz (16 bits).
    constexpr size_t kHeader = 4 + 2 + 2 + 8 * 4 + 2;
    for (size_t i = 0; i + kHeader <= size; ++i) {
        if (data[i] != 0xff || data[i + 1] != 0x4f || data[i + 2] != 0xff || data[i + 3] != 0x51) {
            continue;
        }
        const uint8_t* siz = data + i + 8;
        const uint64_t width = qFromBigEndian<quint32>(siz), height = qFromBigEndian<quint32>(siz + 4);
        const uint64_t left = qFromBigEndian<quint32>(siz + 8), top = qFromBigEndian<quint32>(siz + 12);
        const uint64_t tileWidth = qFromBigEndian<quint32>(siz + 16), tileHeight = qFromBigEndian<quint32>(siz + 20);
        const uint64_t tileLeft = qFromBigEndian<quint32>(siz + 24), tileTop = qFromBigEndian<quint32>(siz + 28);
        const uint64_t components = qFromBigEndian<quint16>(siz + 32);
        if (width <= left || height <= top || tileWidth == 0 || tileHeight == 0 || width <= tileLeft
            || height <= tileTop) {
            continue; // OpenJPEG refuses these before allocating anything
        }
        const uint64_t samples = (width - left) * (height - top) * components;
        const uint64_t tiles = ((width - tileLeft + tileWidth - 1) / tileWidth)
            * ((height - tileTop + tileHeight - 1) / tileHeight);
        if (samples > kMaximumSamples || tiles > kMaximumTiles) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    if (ClaimsTooMuch(reinterpret_cast<const uint8_t*>(file.constData()), static_cast<size_t>(file.size()))) {
        return 0;
    }
    PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(file.constData(), static_cast<size_t>(file.size()),
        fitMode, orientation, targetSize, keepYCbCr, region));
    return 0;
}
