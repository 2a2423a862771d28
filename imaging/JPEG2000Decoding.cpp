#include "JPEG2000Decoding.h"

#include "ImageLog.h"
#include "JPEG2000Boxes.h"
#include "JPEG2000MemorySource.h"
#include "JPEG2000MessageSink.h"
#include "UniqueHandle.h"
#include "YCbCrConversion.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Read by every decode, possibly on several threads at once.
std::atomic<int> gJPEG2000ThreadCount{0};
// The calling thread's own count; negative: the count above.
thread_local int tJPEG2000ThreadCount = -1;

int ThreadCountOfThisThread()
{
    return tJPEG2000ThreadCount >= 0 ? tJPEG2000ThreadCount : static_cast<int>(JPEG2000GetThreadCount());
}

// Hostile headers can claim any size; OpenJPEG would try to allocate it all. Read by every
// decode, possibly on several threads at once.
std::atomic<uint64_t> gMaximumPixels{JPEG2000Limits().pixels};
std::atomic<uint64_t> gMaximumDecodedBytes{JPEG2000Limits().decodedBytes};
std::atomic<uint64_t> gMaximumTiles{JPEG2000Limits().tiles};
std::atomic<uint64_t> gMaximumTileComponents{JPEG2000Limits().tileComponents};
std::atomic<uint64_t> gMaximumPackets{JPEG2000Limits().packets};
std::atomic<uint64_t> gMaximumCodeBlockLayers{JPEG2000Limits().codeBlockLayers};
constexpr uint32_t kMaximumPrecision = 16;
// OpenJPEG's threads meet at the end of each tile and each of its resolutions. Measured on tiles
// of one photo: at 210 code blocks a tile every count of threads was slower than none, at 777
// eight threads took two thirds of the time; a whole 12-megapixel photo gains up to fifteen.
constexpr uint64_t kFewestCodeBlocksForThreads = 512;
constexpr uint64_t kCodeBlocksPerThread = 128;
constexpr uint32_t kEnumeratedSYCC = 18;

using Codec = UniqueHandle<opj_codec_t, opj_destroy_codec>;
using Image = UniqueHandle<opj_image_t, opj_image_destroy>;

void IgnoreMessage(const char*, void*) {}

uint32_t CeilDiv(uint32_t value, uint32_t divisor)
{
    return static_cast<uint32_t>((uint64_t(value) + divisor - 1) / divisor);
}

struct Appearance {
    bool transpose;
    bool verticalFlip;
    bool horizontalFlip;
};

// The flips apply to the transposed image.
Appearance AppearanceOf(ImageOrientation orientation)
{
    switch (orientation) {
    case kImageOrientationTopRight:
        return {false, false, true};
    case kImageOrientationBottomRight:
        return {false, true, true};
    case kImageOrientationBottomLeft:
        return {false, true, false};
    case kImageOrientationLeftTop:
        return {true, false, false};
    case kImageOrientationRightTop:
        return {true, false, true};
    case kImageOrientationRightBottom:
        return {true, true, true};
    case kImageOrientationLeftBottom:
        return {true, true, false};
    default:
        return {false, false, false};
    }
}

// Whole levels of resolution to discard so that the compared side comes near the target.
// A target of 0 asks for no size and reduces nothing.
int DiscardLevels(JPEG2000FitMode fitMode, uint32_t width, uint32_t height, unsigned int targetSize)
{
    if (fitMode == kJPEG2000FitModeNone || targetSize == 0 || (width <= targetSize && height <= targetSize)) {
        return 0;
    }
    uint32_t side = 0;
    switch (fitMode) {
    case kJPEG2000FitModeWidth:
        side = width;
        break;
    case kJPEG2000FitModeHeight:
        side = height;
        break;
    case kJPEG2000FitModeLargerSide:
        side = std::max(width, height);
        break;
    case kJPEG2000FitModeSmallerSide:
    case kJPEG2000FitModeSmallerSideAlt:
        side = std::min(width, height);
        break;
    default:
        return 0;
    }
    if (side <= targetSize) {
        return 0;
    }
    return static_cast<int>(log2f(static_cast<float>(side) / static_cast<float>(targetSize)));
}

// Truncated toward zero; values beyond 32 bits saturate and NaN is 0.
int64_t Truncate(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

// Copies one component into its plane, turned as the appearance asks: output pixel (x, y) of the
// transposed image is source pixel (y, x); the flips apply after the transposition.
template <typename Convert>
void CopyComponent(const int32_t* source, size_t width, size_t height, uint8_t* destination, size_t stride, size_t step,
    Appearance appearance, Convert convert)
{
    if (!appearance.transpose) {
        for (size_t y = 0; y < height; ++y) {
            const int32_t* row = source + (appearance.verticalFlip ? height - 1 - y : y) * width;
            uint8_t* out = destination + y * stride;
            if (appearance.horizontalFlip) {
                for (size_t x = 0; x < width; ++x) {
                    out[x * step] = convert(row[width - 1 - x]);
                }
            } else {
                for (size_t x = 0; x < width; ++x) {
                    out[x * step] = convert(row[x]);
                }
            }
        }
        return;
    }
    // Square blocks keep the column reads of the source in cache.
    constexpr size_t kBlock = 64;
    const size_t outputWidth = height;
    const size_t outputHeight = width;
    for (size_t blockY = 0; blockY < outputHeight; blockY += kBlock) {
        const size_t endY = std::min(blockY + kBlock, outputHeight);
        for (size_t blockX = 0; blockX < outputWidth; blockX += kBlock) {
            const size_t endX = std::min(blockX + kBlock, outputWidth);
            for (size_t y = blockY; y < endY; ++y) {
                const int32_t* column = source + (appearance.verticalFlip ? outputHeight - 1 - y : y);
                uint8_t* out = destination + y * stride;
                for (size_t x = blockX; x < endX; ++x) {
                    const size_t row = appearance.horizontalFlip ? outputWidth - 1 - x : x;
                    out[x * step] = convert(column[row * width]);
                }
            }
        }
    }
}

// Samples reach 8 bits as an 8-bit decoder output delivers them: a signed component is first
// offset by 2^(P-1) to unsigned; P bits then become 8 by rounding away the low P-8 bits (P > 8)
// or by shifting up by 8-P bits (P < 8), so that the full range maps onto 0 to 255.
void CopyComponentAs8Bit(const opj_image_comp_t& component, uint8_t* destination, size_t stride, size_t step,
    Appearance appearance)
{
    const int precision = static_cast<int>(component.prec);
    const int64_t offset = component.sgnd ? int64_t(1) << (precision - 1) : 0;
    const int64_t maximum = (int64_t(1) << precision) - 1;
    const auto copy = [&](auto convert) {
        CopyComponent(component.data, component.w, component.h, destination, stride, step, appearance, convert);
    };
    if (precision == 8 && offset == 0) {
        copy([](int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); });
    } else if (precision > 8) {
        const int shift = precision - 8;
        const int64_t half = int64_t(1) << (shift - 1);
        copy([=](int32_t value) {
            const int64_t unsignedValue = std::clamp(value + offset, int64_t(0), maximum);
            return static_cast<uint8_t>(std::min((unsignedValue + half) >> shift, int64_t(255)));
        });
    } else {
        const int shift = 8 - precision;
        copy([=](int32_t value) {
            return static_cast<uint8_t>(std::clamp(value + offset, int64_t(0), maximum) << shift);
        });
    }
}

// Whether a chroma component of a sub-sampled plane has the size that its factors give.
bool FitsChromaPlane(const opj_image_comp_t& chroma, const opj_image_comp_t& luma, uint32_t factorX, uint32_t factorY)
{
    return chroma.w >= luma.w / factorX && chroma.w <= CeilDiv(luma.w, factorX) && chroma.h >= luma.h / factorY
        && chroma.h <= CeilDiv(luma.h, factorY);
}

PixelFormat PlanarFormat(uint32_t factorX, uint32_t factorY, bool transposed)
{
    if (factorX == 2 && factorY == 2) {
        return kPixelFormatYCbCr420Planar;
    }
    if (factorX == 2) {
        return transposed ? kPixelFormatYCbCr440Planar : kPixelFormatYCbCr422Planar;
    }
    if (factorY == 2) {
        return transposed ? kPixelFormatYCbCr422Planar : kPixelFormatYCbCr440Planar;
    }
    return kPixelFormatYCbCr444Planar;
}

// Everything one decode owns, destroyed in reverse order: the image and the codec before the
// stream, the stream before the source it reads, the sinks last since the codec reports to them.
struct Decoder {
    Decoder(const void* bytes, size_t length)
        : data(static_cast<const uint8_t*>(bytes))
        , length(length)
        , source(bytes, length)
    {
    }

    // The one way a decode fails: one logged line, OpenJPEG's own error when it gave one, else
    // this line; then false from a step, or null from the decode.
    struct Failure {
        operator bool() const { return false; }
        operator _PixelBuffer*() const { return nullptr; }
    };
    Failure fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const uint8_t* data;
    size_t length;
    JPEG2000MessageSinks sinks;
    memory_source source;
    JPEG2000Stream stream;
    Codec codec;
    Image image;

    // Found by the checks.
    uint32_t components = 0;
    bool sYCC = false;
    bool decodesAll = false;
    uint32_t factorX0 = 1;
    uint32_t factorY0 = 1;
    uint32_t left0 = 0;
    uint32_t top0 = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // OpenJPEG's threads, as many of those given as the tiling gains from.
    int threads = 0;
};

Decoder::Failure Decoder::fail(const char* format, ...) const
{
    if (sinks.errors.messageCount() == 0 && gImageLogLevel <= LOG_LEVEL_ERROR) {
        // Every line here is a short text with a few numbers.
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        ImageLogOutput(LOG_LEVEL_ERROR, line);
    }
    return {};
}

// Whether the claim stays within the tile bounds, so that its tiles may be weighed one by one.
bool WithinTileBounds(const JP2SizeClaim& claim)
{
    return claim.tiles <= gMaximumTiles.load() && claim.tiles * claim.components <= gMaximumTileComponents.load();
}

// OpenJPEG's threads share out the code blocks of one tile at a time and all meet at its end: on
// tiles of few code blocks the meetings cost more than the threads give. 0: the caller's thread.
int ThreadsWorthTaking(int threads, const JP2SizeClaim& size, const std::optional<JP2CodingClaim>& coding)
{
    if (threads <= 0 || !coding || size.tiles == 0) {
        return threads;
    }
    const uint64_t perTile = coding->codeBlocks / size.tiles;
    if (perTile < kFewestCodeBlocksForThreads) {
        return 0;
    }
    return static_cast<int>(std::min<uint64_t>(perTile / kCodeBlocksPerThread, static_cast<uint64_t>(threads)));
}

// What the codestream's SIZ claims, weighed before OpenJPEG reads the header and builds the
// structures of every tile and component that it claims; and the threads its tiling gains from.
bool CheckClaims(Decoder& decoder)
{
    const std::vector<JP2SizeClaim> claims = JP2CodestreamSizeClaims(decoder.data, decoder.length);
    decoder.threads = ThreadCountOfThisThread();
    for (size_t i = 0; i < claims.size(); ++i) {
        const JP2SizeClaim& claim = claims[i];
        if (uint64_t(claim.width) * claim.height > gMaximumPixels.load()) {
            return decoder.fail("JPEG 2000 image of %u x %u pixels is too large to decode", claim.width, claim.height);
        }
        if (!WithinTileBounds(claim)) {
            return decoder.fail(
                "JPEG 2000 image of %u x %u pixels in %llu tiles of %u components is too large to decode", claim.width,
                claim.height, static_cast<unsigned long long>(claim.tiles), claim.components);
        }
        // OpenJPEG reads every packet a tile's layers ask for, even an empty one, and the packet
        // headers may visit every code block of every layer.
        const std::optional<JP2CodingClaim> coding = JP2CodestreamCodingClaim(decoder.data, decoder.length, claim);
        if (coding
            && (coding->packets > gMaximumPackets.load() || coding->codeBlockLayers > gMaximumCodeBlockLayers.load())) {
            return decoder.fail("JPEG 2000 image of %u x %u pixels in %llu tiles of %u components with %u resolutions "
                                "and %u layers is too large to decode",
                claim.width, claim.height, static_cast<unsigned long long>(claim.tiles), claim.components,
                coding->resolutions, coding->layers);
        }
        // OpenJPEG decodes by the first.
        if (i == 0) {
            decoder.threads = ThreadsWorthTaking(decoder.threads, claim, coding);
        }
    }
    return true;
}

// The stream over the caller's bytes, the codec with this decode's sinks, and the header.
bool SetUp(Decoder& decoder)
{
    // One stream reads the boxes and the codestream after them in place.
    decoder.stream = JPEG2000StreamCreate(decoder.source, decoder.length);
    decoder.codec.reset(opj_create_decompress(OPJ_CODEC_JP2));
    if (!decoder.stream || !decoder.codec) {
        return decoder.fail("JPEG 2000 decoder could not be created");
    }
    opj_codec_t* const codec = decoder.codec.get();
    opj_set_info_handler(codec, IgnoreMessage, nullptr);
    opj_set_warning_handler(codec, kdu_stream_message::receive, &decoder.sinks.warnings);
    opj_set_error_handler(codec, kdu_stream_message::receive, &decoder.sinks.errors);

    // Codestream components as coded: no palette expansion or channel re-mapping from the JP2 header.
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    if (!opj_setup_decoder(codec, &parameters) || !opj_decoder_set_strict_mode(codec, OPJ_TRUE)) {
        return decoder.fail("JPEG 2000 decoder could not be set up");
    }
    // Also keeps OPJ_NUM_THREADS from the environment out; a library without threads says no to
    // any count, and then runs on this thread anyway.
    opj_codec_set_threads(codec, decoder.threads);

    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(decoder.stream.get(), codec, &header);
    decoder.image.reset(header);
    if (!headerRead || !decoder.image) {
        return decoder.fail("JPEG 2000 header could not be read");
    }
    return true;
}

// What the header claims, against what this decoder takes and how much it may allocate.
bool Check(Decoder& decoder)
{
    const opj_image_t& image = *decoder.image;
    if (image.numcomps == 0) {
        return decoder.fail("JPEG 2000 image has no components");
    }
    const uint32_t components = std::min<uint32_t>(image.numcomps, 3);
    for (uint32_t i = 0; i < components; ++i) {
        if (image.comps[i].prec == 0 || image.comps[i].prec > kMaximumPrecision) {
            return decoder.fail("JPEG 2000 component %u has a precision of %u bits; at most %u are supported", i,
                image.comps[i].prec, kMaximumPrecision);
        }
    }
    // OpenJPEG reads the colour description but does not report it with the header.
    const bool sYCC = JP2EnumeratedColourSpace(decoder.data, decoder.length) == kEnumeratedSYCC;
    if (sYCC && components < 3) {
        return decoder.fail("sYCC JPEG 2000 image has %u components instead of three", components);
    }
    if (components == 2) {
        return decoder.fail("JPEG 2000 image with two components has no pixel format");
    }

    // Component 0 at full resolution, in its own sample grid.
    const uint32_t factorX0 = std::max<uint32_t>(image.comps[0].dx, 1);
    const uint32_t factorY0 = std::max<uint32_t>(image.comps[0].dy, 1);
    const uint32_t left0 = CeilDiv(image.x0, factorX0);
    const uint32_t top0 = CeilDiv(image.y0, factorY0);
    const uint32_t width = CeilDiv(image.x1, factorX0) - left0;
    const uint32_t height = CeilDiv(image.y1, factorY0) - top0;
    if (width == 0 || height == 0 || uint64_t(width) * height > gMaximumPixels.load()) {
        return decoder.fail("JPEG 2000 image of %u x %u pixels is too large to decode", width, height);
    }

    // Only the components used are decoded, unless the codestream may ask for a multiple-component
    // transform: OpenJPEG then skips the transform for a selection, which would change the colours.
    // sYCC is read without the transform on purpose.
    const bool decodesAll = !sYCC
        && (image.numcomps == components || JP2CodestreamMayTransformComponents(decoder.data, decoder.length));
    const uint32_t decoded = decodesAll ? image.numcomps : components;
    // Counted at full resolution: what a reduced or cut decode needs stays below it.
    const uint64_t maximumDecodedBytes = gMaximumDecodedBytes.load();
    uint64_t decodedBytes = 0;
    for (uint32_t i = 0; i < decoded && decodedBytes <= maximumDecodedBytes; ++i) {
        const opj_image_comp_t& component = image.comps[i];
        const uint32_t factorX = std::max<uint32_t>(component.dx, 1);
        const uint32_t factorY = std::max<uint32_t>(component.dy, 1);
        decodedBytes += uint64_t(CeilDiv(image.x1, factorX) - CeilDiv(image.x0, factorX))
            * (CeilDiv(image.y1, factorY) - CeilDiv(image.y0, factorY)) * sizeof(OPJ_INT32);
    }
    if (decodedBytes > maximumDecodedBytes) {
        return decoder.fail("JPEG 2000 image of %u x %u pixels in %u components is too large to decode", width, height,
            decoded);
    }
    decoder.components = components;
    decoder.sYCC = sYCC;
    decoder.decodesAll = decodesAll;
    decoder.factorX0 = factorX0;
    decoder.factorY0 = factorY0;
    decoder.left0 = left0;
    decoder.top0 = top0;
    decoder.width = width;
    decoder.height = height;
    return true;
}

// The resolution, the components and the area OpenJPEG is asked to decode.
bool SelectRegion(Decoder& decoder, JPEG2000FitMode fitMode, unsigned int targetSize, ImageRect region)
{
    opj_codec_t* const codec = decoder.codec.get();
    const int discardLevels = DiscardLevels(fitMode, decoder.width, decoder.height, targetSize);
    if (discardLevels > 0 && !opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(discardLevels))) {
        return decoder.fail("JPEG 2000 image cannot be reduced that far");
    }
    if (!decoder.decodesAll) {
        const OPJ_UINT32 indices[3] = {0, 1, 2};
        if (!opj_set_decoded_components(codec, decoder.components, indices, OPJ_FALSE)) {
            return decoder.fail("JPEG 2000 components could not be selected");
        }
    }

    const int64_t regionX = Truncate(region.x);
    const int64_t regionY = Truncate(region.y);
    const int64_t regionWidth = Truncate(region.width);
    const int64_t regionHeight = Truncate(region.height);
    if (regionWidth * regionHeight < 1) {
        return true;
    }
    const int64_t left = std::max<int64_t>(regionX, decoder.left0);
    const int64_t top = std::max<int64_t>(regionY, decoder.top0);
    const int64_t right = std::min<int64_t>(regionX + regionWidth, int64_t(decoder.left0) + decoder.width);
    const int64_t bottom = std::min<int64_t>(regionY + regionHeight, int64_t(decoder.top0) + decoder.height);
    if (right <= left || bottom <= top) {
        return decoder.fail("Region supplied has no intersection with the first image component to be "
                            "decompressed, at the resolution selected");
    }
    // From component 0's grid to the reference grid that OpenJPEG takes.
    const int64_t canvasRight = std::min<int64_t>(right * decoder.factorX0, decoder.image->x1);
    const int64_t canvasBottom = std::min<int64_t>(bottom * decoder.factorY0, decoder.image->y1);
    if (!opj_set_decode_area(codec, decoder.image.get(), static_cast<OPJ_INT32>(left * decoder.factorX0),
            static_cast<OPJ_INT32>(top * decoder.factorY0), static_cast<OPJ_INT32>(canvasRight),
            static_cast<OPJ_INT32>(canvasBottom))) {
        return decoder.fail("JPEG 2000 region could not be set");
    }
    return true;
}

bool DecodeCodestream(Decoder& decoder)
{
    if (!opj_decode(decoder.codec.get(), decoder.stream.get(), decoder.image.get())
        || !opj_end_decompress(decoder.codec.get(), decoder.stream.get())) {
        return decoder.fail("JPEG 2000 codestream could not be decoded");
    }
    const opj_image_t& image = *decoder.image;
    if (image.numcomps < decoder.components) {
        return decoder.fail("JPEG 2000 image lost components in decoding");
    }
    for (uint32_t i = 0; i < decoder.components; ++i) {
        if (image.comps[i].data == nullptr || image.comps[i].w == 0 || image.comps[i].h == 0) {
            return decoder.fail("JPEG 2000 codestream decoded to no samples");
        }
    }
    return true;
}

// The decoded samples into a new buffer of the format they call for, turned as asked.
_PixelBuffer* Copy(Decoder& decoder, ImageOrientation orientation, bool keepYCbCr)
{
    const opj_image_t& image = *decoder.image;
    const opj_image_comp_t& luma = image.comps[0];
    const uint32_t components = decoder.components;
    const Appearance appearance = AppearanceOf(orientation);
    PixelFormat format = kPixelFormatRGB8;
    if (decoder.sYCC) {
        // A factor of 3 or more counts as 1, and then the component does not fit its plane.
        const uint32_t factorX = image.comps[1].dx == 2 ? 2 : 1;
        const uint32_t factorY = image.comps[1].dy == 2 ? 2 : 1;
        if (!FitsChromaPlane(image.comps[1], luma, factorX, factorY)
            || !FitsChromaPlane(image.comps[2], luma, factorX, factorY)) {
            return decoder.fail("JPEG 2000 components have unequal sizes");
        }
        format = PlanarFormat(factorX, factorY, appearance.transpose);
    } else {
        for (uint32_t i = 1; i < components; ++i) {
            if (image.comps[i].w != luma.w || image.comps[i].h != luma.h) {
                return decoder.fail("JPEG 2000 components have unequal sizes");
            }
        }
        format = components == 1 ? kPixelFormatGray8 : kPixelFormatRGB8;
    }

    const size_t outputWidth = appearance.transpose ? luma.h : luma.w;
    const size_t outputHeight = appearance.transpose ? luma.w : luma.h;
    // The buffer logs its own line when it cannot be made.
    PixelBufferPointer buffer(PixelBufferCreate(outputWidth, outputHeight, format));
    if (!buffer) {
        return nullptr;
    }
    const bool planar = PixelFormatIsPlanar(format);
    for (uint32_t i = 0; i < components; ++i) {
        CopyComponentAs8Bit(image.comps[i], static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer.get(), i)),
            PixelBufferGetBytesPerRowOfPlane(buffer.get(), i), planar ? 1 : components, appearance);
    }
    decoder.image.reset();

    if (!keepYCbCr && planar) {
        return RGB8PixelBufferCreateFromYCbCrPixelBuffer(buffer.get());
    }
    return buffer.release();
}

} // namespace

void JPEG2000SetLimits(const JPEG2000Limits& limits)
{
    gMaximumPixels.store(limits.pixels);
    gMaximumDecodedBytes.store(limits.decodedBytes);
    gMaximumTiles.store(limits.tiles);
    gMaximumTileComponents.store(limits.tileComponents);
    gMaximumPackets.store(limits.packets);
    gMaximumCodeBlockLayers.store(limits.codeBlockLayers);
}

JPEG2000Limits JPEG2000GetLimits()
{
    JPEG2000Limits limits;
    limits.pixels = gMaximumPixels.load();
    limits.decodedBytes = gMaximumDecodedBytes.load();
    limits.tiles = gMaximumTiles.load();
    limits.tileComponents = gMaximumTileComponents.load();
    limits.packets = gMaximumPackets.load();
    limits.codeBlockLayers = gMaximumCodeBlockLayers.load();
    return limits;
}

void JPEG2000SetThreadCount(int threads)
{
    gJPEG2000ThreadCount.store(std::max(threads, 0));
}

int64_t JPEG2000GetThreadCount()
{
    return gJPEG2000ThreadCount.load();
}

void JPEG2000SetThreadCountOnThisThread(int threads)
{
    tJPEG2000ThreadCount = threads < 0 ? -1 : threads;
}

int JPEG2000DecodingThreadCount(const void* bytes, size_t length)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    const std::vector<JP2SizeClaim> claims = JP2CodestreamSizeClaims(data, length);
    const int threads = ThreadCountOfThisThread();
    if (claims.empty() || !WithinTileBounds(claims.front())) {
        return threads;
    }
    return ThreadsWorthTaking(threads, claims.front(), JP2CodestreamCodingClaim(data, length, claims.front()));
}

uint64_t JPEG2000DecodingMemoryEstimate(const void* bytes, size_t length)
{
    const std::optional<std::vector<JP2ComponentSize>> components = JP2CodestreamComponentSizes(
        static_cast<const uint8_t*>(bytes), length);
    if (!components) {
        return 0;
    }
    uint64_t samples = 0;
    for (const JP2ComponentSize& component : *components) {
        samples += uint64_t(component.width) * component.height;
    }
    return samples * (sizeof(OPJ_INT32) + 1);
}

_PixelBuffer* PixelBufferCreateFromJPEG2000Data(const void* bytes, size_t length, JPEG2000FitMode fitMode,
    ImageOrientation orientation, unsigned int targetSize, bool keepYCbCr, ImageRect region)
{
    Decoder decoder(bytes, length);
    if (!JP2ReadBox(decoder.data, 0, length)) {
        return decoder.fail("Supplied JPEG 2000 data does not appear to contain any boxes");
    }
    if (!CheckClaims(decoder) || !SetUp(decoder) || !Check(decoder)
        || !SelectRegion(decoder, fitMode, targetSize, region) || !DecodeCodestream(decoder)) {
        return nullptr;
    }
    return Copy(decoder, orientation, keepYCbCr);
}
