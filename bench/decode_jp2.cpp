// Decodes a 12-megapixel sYCC 4:2:0 JPEG 2000 photo (4000 × 3000, lossy at about 2 bits per pixel,
// written here) as the export does, and prints the time per decode and the throughput.
#include "JPEG2000Decoding.h"
#include "Jp2Fixture.h"
#include "PixelBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

    std::vector<double> milliseconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        _PixelBuffer* buffer = PixelBufferCreateFromJPEG2000Data(data.data(), data.size(), kJPEG2000FitModeNone,
            kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0});
        const auto end = std::chrono::steady_clock::now();
        if (buffer == nullptr) {
            fprintf(stderr, "decode failed\n");
            return 1;
        }
        PixelBufferRelease(buffer);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[milliseconds.size() / 2];
    const double megapixels = double(spec.width) * spec.height / 1e6;
    printf("decode: %.1f ms median, %.1f ms best of %d; %.1f megapixels per second\n", median, milliseconds.front(),
        rounds, megapixels / (median / 1000.0));
    return 0;
}
