// Decoding of JPEG 2000 files (JP2) held in memory into pixel buffers, over OpenJPEG.
// sYCC images keep their Y, Cb and Cr planes with their own chroma sub-sampling; every other image
// comes as packed 8-bit samples after the inverse component transform. No colour management.
// Each decode has its own codec and message sinks, so decodes may run on several threads at once.
#pragma once

#include "PixelBuffer.h"

#include <cstddef>
#include <cstdint>

// How the resolution is reduced towards a target size: by whole levels, halving each side per level.
enum JPEG2000FitMode : uint32_t {
    kJPEG2000FitModeNone = 0,
    kJPEG2000FitModeWidth = 1,
    kJPEG2000FitModeHeight = 2,
    kJPEG2000FitModeLargerSide = 3,
    kJPEG2000FitModeSmallerSide = 4,
    kJPEG2000FitModeSmallerSideAlt = 5,
};

// The EXIF/TIFF orientation numbering; the image is turned while its samples are copied.
enum ImageOrientation : uint32_t {
    kImageOrientationTopLeft = 1,
    kImageOrientationTopRight = 2,
    kImageOrientationBottomRight = 3,
    kImageOrientationBottomLeft = 4,
    kImageOrientationLeftTop = 5,
    kImageOrientationRightTop = 6,
    kImageOrientationRightBottom = 7,
    kImageOrientationLeftBottom = 8,
};

// In pixels of the full-resolution image; each member is truncated toward zero before use.
struct ImageRect {
    float x;
    float y;
    float width;
    float height;
};

// Component 0 of a decoded image has at most this many pixels.
constexpr uint64_t kJPEG2000MaximumPixels = uint64_t(1) << 28;

// What a header may claim before decoding refuses it with one line. OpenJPEG holds every decoded
// sample in 32 bits, and builds about 10 KB for each tile and 1 KB for each component of a tile
// as it reads the header, before anything can be weighed but the header's own claims.
struct JPEG2000Limits {
    // Component 0.
    uint64_t pixels = kJPEG2000MaximumPixels;
    // Every component decoded, at full resolution: a 100-megapixel photo of three full-size
    // components passes (1.2 GB).
    uint64_t decodedBytes = uint64_t(3) << 29;
    // Tiles of 160 x 160 pixels for such a photo, and four components each.
    uint64_t tiles = 8192;
    uint64_t tileComponents = 4 * 8192;
    // Every tile's quality layers times its precincts of every component and resolution, and
    // times its code blocks: the packets OpenJPEG walks through, each read even when empty, and
    // the code blocks their headers may visit. Each costs up to about 140 and 60 ns, so either
    // bound is a second or two of work; a 100-megapixel photo of three components in code blocks
    // of 64 x 64 still passes with 300 layers whole, and with 80 in 5,922 tiles of 128 x 128.
    uint64_t packets = uint64_t(1) << 24;
    uint64_t codeBlockLayers = uint64_t(1) << 25;
};

// The bounds every decode from now on applies; the fuzz target lowers them, so that its inputs
// stay small and still reach every check.
void JPEG2000SetLimits(const JPEG2000Limits& limits);
JPEG2000Limits JPEG2000GetLimits();

// The decoded image, owned by the caller (PixelBufferRelease), or null after one logged line when
// the data holds no JP2 box, is damaged, unsupported or too large, or OpenJPEG reports an error.
// A region whose width × height is below 1 means the whole image.
_PixelBuffer* PixelBufferCreateFromJPEG2000Data(const void* bytes, size_t length, JPEG2000FitMode fitMode,
    ImageOrientation orientation, unsigned int targetSize, bool keepYCbCr, ImageRect region);

// Worker threads OpenJPEG starts within each decode from now on; 0 (the default, and what a
// negative count gives) decodes on the caller's thread only. The pixels are the same whatever
// the count.
void JPEG2000SetThreadCount(int threads);
int64_t JPEG2000GetThreadCount();

// The same for the decodes on the calling thread only, in place of the count above; a negative
// count gives that count back. Lets photos decoded side by side each get a count of their own.
void JPEG2000SetThreadCountOnThisThread(int threads);

// OpenJPEG's threads that a decode of the data on this thread takes, from the codestream's header:
// of the count set, only as many as its tiles have code blocks to share out; 0 is the calling
// thread alone. A decode is never slower for the threads it is given.
int JPEG2000DecodingThreadCount(const void* bytes, size_t length);

// The bytes a decode of the whole data holds at its height, from the codestream's header alone:
// every sample of every component in 32 bits, as OpenJPEG holds them, and once more in 8 bits for
// the pixel buffer. 0 when the header cannot be read (the decode then fails early). Logs nothing.
uint64_t JPEG2000DecodingMemoryEstimate(const void* bytes, size_t length);
