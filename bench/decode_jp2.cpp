// Decodes a 12-megapixel sYCC 4:2:0 JPEG 2000 photo (4000 × 3000, lossy at about 2 bits per pixel,
// written here) as the export does, and prints the time per decode and the throughput, on the
// caller's thread and with OpenJPEG's own threads (checking that the pixels stay the same). Then
// compares a 3-component RGB file with 8-component twins, with and without the colour transform:
// only the components used are decoded when the transform allows it.
#include "JPEG2000Decoding.h"
#include "Jp2Fixture.h"
#include "PixelBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The median and the best time of the rounds, in milliseconds; negative when a decode fails.
struct Timing {
    double median = -1;
    double best = -1;
};

Timing TimeDecodes(const std::vector<uint8_t>& data, int rounds)
{
    std::vector<double> milliseconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(),
            kJPEG2000FitModeNone, kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
        const auto end = std::chrono::steady_clock::now();
        if (!buffer) {
            return {};
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    return {milliseconds[milliseconds.size() / 2], milliseconds.front()};
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const Jp2FixtureSpec spec = Jp2FixtureTwelveMegapixelSpec();
    const std::vector<uint8_t> data = Jp2FixtureCreate(spec);
    if (data.empty()) {
        fprintf(stderr, "could not write the JPEG 2000 file\n");
        return 1;
    }
    printf("file: %u x %u sYCC 4:2:0, %zu bytes (%.2f bits per pixel)\n", spec.width, spec.height, data.size(),
        data.size() * 8.0 / (double(spec.width) * spec.height));
    const Timing photo = TimeDecodes(data, rounds);
    if (photo.median < 0) {
        fprintf(stderr, "decode failed\n");
        return 1;
    }
    const double megapixels = double(spec.width) * spec.height / 1e6;
    printf("decode: %.1f ms median, %.1f ms best of %d; %.1f megapixels per second\n", photo.median, photo.best, rounds,
        megapixels / (photo.median / 1000.0));
    const PixelBufferPointer reference(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(), kJPEG2000FitModeNone,
        kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
    // The planes of a 4:2:0 buffer lie in one block of one and a half luma planes.
    const size_t bytes = PixelBufferGetBytesPerRow(reference.get()) * reference->planeRows * 3 / 2;
    for (const int threads : {1, 2, 4, 8, 15}) {
        JPEG2000SetThreadCount(threads);
        const Timing timing = TimeDecodes(data, rounds);
        const PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(),
            kJPEG2000FitModeNone, kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
        const bool same = buffer
            && memcmp(PixelBufferGetBaseAddress(buffer.get()), PixelBufferGetBaseAddress(reference.get()), bytes) == 0;
        printf("decode with %2d OpenJPEG threads: %.1f ms median, %.1f ms best of %d; pixels %s\n", threads,
            timing.median, timing.best, rounds, same ? "identical" : "DIFFERENT");
        if (timing.median < 0 || !same) {
            return 1;
        }
    }
    JPEG2000SetThreadCount(0);

    struct Variant {
        const char* name;
        uint32_t components;
        bool transform;
    };
    const Variant variants[] = {
        {"3 components, colour transform", 3, true},
        {"8 components, colour transform (all decoded)", 8, true},
        {"8 components, no colour transform (3 decoded)", 8, false},
    };
    for (const Variant& variant : variants) {
        Jp2FixtureSpec rgb;
        rgb.width = 2000;
        rgb.height = 1500;
        rgb.components = variant.components;
        rgb.colourTransform = variant.transform;
        rgb.bitsPerPixel = 2.0 * variant.components / 3.0;
        const Timing timing = TimeDecodes(Jp2FixtureCreate(rgb), rounds);
        if (timing.median < 0) {
            fprintf(stderr, "decode of %s failed\n", variant.name);
            return 1;
        }
        printf("%u x %u RGB, %s: %.1f ms median, %.1f ms best of %d\n", rgb.width, rgb.height, variant.name,
            timing.median, timing.best, rounds);
    }
    return 0;
}
