// Prints how long a 12-megapixel photo takes to encode from 4:2:0 planes at quality 95, and
// to re-wrap with a typical set of metadata segments: through the coefficient copy, and spliced
// as the encoder's own output (the export's way).
#include "JPEGEncoding.h"
#include "JPEGFixture.h"
#include "JPEGMetadata.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// 4000 × 3000 is the 12 megapixels measured. The label of the encode report spells the size out as
// text, so a change here needs one there too.
constexpr size_t kWidth = 4000;
constexpr size_t kHeight = 3000;
// Odd, so the median is a real middle run: 7 / 2 is 3, which leaves three sorted times on either
// side of times[3].
constexpr int kRuns = 7;

// The fastest and the median of several runs, in milliseconds.
void Report(const char* what, const std::function<bool()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A failed run ends the whole process with status 1, so the later steps never work on the
        // output of a failed one.
        if (!run()) {
            std::printf("%s: failed\n", what);
            std::exit(1);
        }
        // The clock is read while the argument is evaluated, before push_back can grow the vector,
        // so that allocation is not part of the time.
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-52s fastest %8.2f ms, median %8.2f ms (%d runs)\n", what, times.front(), times[times.size() / 2],
        kRuns);
}

// Repeatable bytes rather than random ones. The conversion to char keeps the low eight bits, so
// seed 1 gives 1, 14, 27 and so on, and the pattern repeats after 256 bytes because 13 is odd.
QByteArray Filler(qsizetype length, char seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = char(seed + i * 13);
    }
    return bytes;
}

} // namespace

int main()
{
    const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(kWidth, kHeight, kPixelFormatYCbCr420Planar);
    if (!buffer) {
        std::printf("no pixel buffer\n");
        return 1;
    }
    MallocBuffer jpeg;
    Report("encode 4000 x 3000, 4:2:0 planes, quality 95", [&] {
        return JPEGDataCreateFromPixelBuffer(buffer.get(), kJPEGSubsampling444, 95, false, JDCT_ISLOW, &jpeg) == 0;
    });
    std::printf("JPEG: %zu bytes\n", jpeg.length);

    const QByteArray comment = "A photo";
    const QByteArray exif = Filler(24000, 1);
    const QByteArray irb = Filler(6000, 2);
    const QByteArray xmp = Filler(12000, 3);
    const QByteArray icc = Filler(3144, 4);
    const JPEGMetadata metadata = {comment.constData(), uint32_t(comment.size()), exif.constData(),
        uint32_t(exif.size()), irb.constData(), uint32_t(irb.size()), xmp.constData(), uint32_t(xmp.size()),
        icc.constData(), uint32_t(icc.size())};
    MallocBuffer copied;
    Report("re-wrap through the coefficients",
        [&] { return JPEGDataCreateWithMetadata(jpeg.bytes(), jpeg.length, &metadata, &copied) == 0; });
    MallocBuffer own;
    Report("re-wrap spliced as the encoder's own output",
        [&] { return JPEGDataCreateWithMetadataOfOwnEncoding(jpeg.bytes(), jpeg.length, &metadata, &own) == 0; });
    const bool same = copied.length == own.length && std::memcmp(copied.bytes(), own.bytes(), copied.length) == 0;
    std::printf("re-wrapped: %zu bytes, spliced bytes %s\n", own.length, same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}
