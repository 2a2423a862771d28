// Builders and readers for the JPEG tests and benchmarks: pixel buffers filled with smooth,
// deterministic patterns, the marker segments of a JPEG file, libjpeg's own reading of a JPEG
// (header, components as coded, coefficients), and a capture of the image log's lines.
#pragma once

#include "PixelBuffer.h"
#include "UniqueHandle.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>


// The pattern's sample of component (or plane) c at (x, y): smooth, different for every
// component, and changing within a few rows and columns, so that a misplaced row, column or
// component shows as a large difference.
uint8_t JPEGFixtureSample(int component, size_t x, size_t y);

// A buffer of the given format with every component (packed) or plane (planar, each at its own
// sub-sampled size) filled with the pattern; the fourth byte of RGBA pixels gets `alpha`.
PixelBufferPointer JPEGFixturePixelBufferCreate(size_t width, size_t height, PixelFormat format, uint8_t alpha = 255);

// The size of plane `plane` of a buffer of the given format: chroma halved (rounded up) where
// the format sub-samples it.
size_t JPEGFixturePlaneWidth(PixelFormat format, size_t plane, size_t width);
size_t JPEGFixturePlaneHeight(PixelFormat format, size_t plane, size_t height);

// A JPEG of the pattern made by the encoder under test (RGB8, quality 95, baseline).
QByteArray JPEGFixtureCreate(size_t width, size_t height, PixelFormat format = kPixelFormatRGB8);

// A JPEG of the pattern (RGB input) written by libjpeg itself, in codings the encoder under test
// never writes.
// BaselineWithRestarts puts a restart marker after every MCU row; BaselineOptimized codes with
// Huffman tables made for the image.
enum class JPEGFixtureCoding {
    Baseline,
    Progressive,
    Arithmetic,
    ArithmeticProgressive,
    BaselineWithRestarts,
    BaselineOptimized,
};
QByteArray JPEGFixtureCreateCoded(size_t width, size_t height, JPEGFixtureCoding coding);

// The same JPEG with the frame header claiming another size.
QByteArray JPEGFixtureWithFrameSize(QByteArray jpeg, uint16_t width, uint16_t height);

// While it exists, allocation number `failing` of the JPEG output destinations (1: the first
// block, 2: its first growth, ...) and every later one fail.
class JPEGFixtureFailingAllocation {
public:
    explicit JPEGFixtureFailingAllocation(int failing);
    ~JPEGFixtureFailingAllocation();
    JPEGFixtureFailingAllocation(const JPEGFixtureFailingAllocation&) = delete;
    JPEGFixtureFailingAllocation& operator=(const JPEGFixtureFailingAllocation&) = delete;

    // How many allocations were asked for so far, the failed ones included.
    int calls() const;
};

// Marker codes the tests look for.
enum : int {
    kJPEGMarkerSOF0 = 0xC0,
    kJPEGMarkerSOF1 = 0xC1,
    kJPEGMarkerSOF2 = 0xC2,
    kJPEGMarkerSOI = 0xD8,
    kJPEGMarkerEOI = 0xD9,
    kJPEGMarkerSOS = 0xDA,
    kJPEGMarkerDQT = 0xDB,
    kJPEGMarkerAPP0 = 0xE0,
    kJPEGMarkerAPP1 = 0xE1,
    kJPEGMarkerAPP2 = 0xE2,
    kJPEGMarkerAPP13 = 0xED,
    kJPEGMarkerCOM = 0xFE,
};

// One marker segment: its code and its data (without the two length bytes); SOI has no data.
struct JPEGFixtureSegment {
    int marker = 0;
    QByteArray data;
};
// The segments from SOI up to and including SOS; empty when the bytes do not parse as such.
std::vector<JPEGFixtureSegment> JPEGFixtureReadSegments(const QByteArray& jpeg);

// One component as libjpeg reads it: sampling factors and, when decoded, its samples at its own
// (down-sampled) size, row by row.
struct JPEGFixtureComponent {
    int horizontalFactor = 0;
    int verticalFactor = 0;
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> samples;

    uint8_t at(size_t x, size_t y) const { return samples[y * width + x]; }
};

struct JPEGFixtureImage {
    bool readable = false;
    size_t width = 0;
    size_t height = 0;
    int colorSpace = 0; // J_COLOR_SPACE of the file
    bool progressive = false;
    bool sawJFIF = false;
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
    std::vector<JPEGFixtureComponent> components;
    // Packed decoding only: the pixels in the output colour space (grey or RGB), interleaved.
    int outputComponents = 0;
    std::vector<uint8_t> pixels;
};

enum class JPEGFixtureDecoding {
    HeaderOnly,
    Raw,   // each component's samples as coded, without colour conversion or up-sampling
    Packed // grey or RGB pixels
};
JPEGFixtureImage JPEGFixtureDecode(const QByteArray& jpeg, JPEGFixtureDecoding decoding);

// The quantisation tables and DCT coefficients of every component, flattened; empty when
// unreadable.
struct JPEGFixtureCoefficients {
    std::vector<uint16_t> quantisation;
    std::vector<int16_t> coefficients;
};
JPEGFixtureCoefficients JPEGFixtureReadCoefficients(const QByteArray& jpeg);

// The luminance quantisation table that libjpeg makes for a quality, baseline forced.
std::vector<uint16_t> JPEGFixtureLuminanceTable(int quality);

// What an operation that hands back a malloc'd buffer produced: its result, whether it cleared
// the buffer it was given, a copy of the bytes and the image log's lines.
struct JPEGFixtureOutput {
    int result = -1;
    bool outCleared = false; // no block and length 0
    QByteArray bytes;
    QByteArray log;
};
// Runs the operation on a buffer that holds a stale block and length, capturing the image log.
JPEGFixtureOutput JPEGFixtureRun(const std::function<int(MallocBuffer* out)>& operation);
// The same for a C-shaped form: out-arguments holding stale values, whatever it hands back
// taken by an owner at once.
JPEGFixtureOutput JPEGFixtureRunCShaped(const std::function<int(void** out, size_t* outLength)>& operation);

// Runs produce(0) to produce(n - 1), n being expected's size, rounds times over on each of as
// many threads at once; the number of results that differ from expected.
size_t JPEGFixtureMismatchesOnThreads(int threads, int rounds, const std::vector<QByteArray>& expected,
    const std::function<QByteArray(size_t item)>& produce);

// Captures what the image log writes to standard error while it exists (the log flushes every
// line); text() stops the capture and returns it.
class ImageLogCapture {
public:
    ImageLogCapture();
    ~ImageLogCapture();
    ImageLogCapture(const ImageLogCapture&) = delete;
    ImageLogCapture& operator=(const ImageLogCapture&) = delete;

    QByteArray text();

private:
    void stop();

    int m_savedDescriptor = -1;
    int m_captureDescriptor = -1;
    QByteArray m_text;
};
