// Decodes a 12-megapixel sYCC 4:2:0 JPEG 2000 photo (4000 × 3000, lossy at about 2 bits per pixel,
// written here) as the export does, and prints the time per decode and the throughput, on the
// caller's thread and with OpenJPEG's own threads (checking that the pixels stay the same). Then
// compares a 3-component RGB file with 8-component twins, with and without the colour transform:
// only the components used are decoded when the transform allows it.
// "layers" times files that claim many quality layers, tiles and resolutions, by the packets their
// headers claim; "threads" times tilings of one photo on 1 to 15 OpenJPEG threads, as given and as
// the decoder then takes them, the third argument skipping smaller tiles. The first argument is the
// rounds, the second the part (default: all).
#include "JPEG2000Boxes.h"
#include "JPEG2000Decoding.h"
#include "JPEG2000MemorySource.h"
#include "Jp2Fixture.h"
#include "PixelBuffer.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

JP2CodingClaim CodingClaimOf(const std::vector<uint8_t>& data)
{
    const std::vector<JP2SizeClaim> claims = JP2CodestreamSizeClaims(data.data(), data.size());
    if (claims.empty()) {
        return {};
    }
    return JP2CodestreamCodingClaim(data.data(), data.size(), claims.front()).value_or(JP2CodingClaim());
}

// Every file of the grid decodes, however much it claims, so that its time can be seen.
void LiftLimits()
{
    JPEG2000Limits limits;
    limits.packets = UINT64_MAX;
    limits.codeBlockLayers = UINT64_MAX;
    JPEG2000SetLimits(limits);
}

// One decode under the usual bounds: its time, and whether it was refused.
struct Bounded {
    double milliseconds;
    bool refused;
};

Bounded TimeBoundedDecode(const std::vector<uint8_t>& data)
{
    const JPEG2000Limits lifted = JPEG2000GetLimits();
    JPEG2000SetLimits(JPEG2000Limits());
    const auto start = std::chrono::steady_clock::now();
    const PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(), kJPEG2000FitModeNone,
        kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
    const double milliseconds
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    JPEG2000SetLimits(lifted);
    return {milliseconds, !buffer};
}

// Headers alone with an empty tile part for every tile (each packet read and empty), and coded
// photos whose layer count is raised as a hostile file raises it.
int BenchLayers(int rounds)
{
    LiftLimits();
    struct Case {
        uint32_t width;
        uint32_t height;
        uint32_t tileSize;
        uint16_t components;
        uint16_t layers;
        uint8_t levels;
        uint8_t precinctExponent;
        uint8_t codeBlockExponent;
        uint32_t visiting = 0;

        // Every tile with an empty tile part of its own.
        Jp2FixtureHeaderSpec header() const
        {
            return {.width = width,
                .height = height,
                .tileSize = tileSize,
                .components = components,
                .layers = layers,
                .levels = levels,
                .codeBlockExponent = codeBlockExponent,
                .precinctExponent = precinctExponent,
                .everyTile = true,
                .visitingPackets = visiting};
        }
    };
    const Case cases[] = {
        {512, 256, 32, 1, 1024, 32, 15, 6},
        {512, 256, 32, 1, 4096, 32, 15, 6},
        {512, 256, 32, 1, 16384, 32, 15, 6},
        {2048, 1024, 32, 1, 1024, 32, 15, 6},
        {2048, 1024, 32, 1, 4096, 5, 15, 6},
        {4096, 2048, 32, 3, 256, 5, 15, 6},
        {4096, 2048, 32, 3, 1024, 5, 15, 6},
        {4096, 2048, 32, 3, 1024, 32, 15, 6},
        {4096, 4096, 4096, 1, 1024, 5, 15, 6},
        {4096, 4096, 4096, 1, 16384, 5, 15, 6},
        {4096, 4096, 4096, 3, 16384, 5, 15, 6},
        {4096, 4096, 4096, 1, 64, 5, 4, 6},
        {4096, 4096, 4096, 1, 256, 5, 4, 6},
        {4096, 4096, 4096, 1, 16, 5, 15, 2},
        {4096, 4096, 4096, 1, 64, 5, 15, 2},
        {4096, 4096, 512, 3, 256, 5, 15, 6},
        {4096, 4096, 512, 3, 1024, 5, 15, 6},
        {4096, 4096, 4096, 1, 16, 5, 15, 2, 96},
        {4096, 4096, 4096, 1, 64, 5, 15, 2, 384},
        {4096, 4096, 4096, 1, 64, 5, 15, 4, 384},
        {4096, 4096, 4096, 1, 256, 5, 15, 6, 1536},
        {4096, 4096, 1024, 3, 64, 5, 15, 2, 384},
    };
    printf("\nempty packets (or as many that visit every code block of their precinct, where shown): size,\n"
           "tiles, components, resolutions, layers, precincts, blocks; packets and code block layers claimed;\n"
           "median time; nanoseconds per packet and per code block layer\n");
    for (const Case& test : cases) {
        const std::vector<uint8_t> data = Jp2FixtureCreateHeaders(test.header());
        const JP2CodingClaim claim = CodingClaimOf(data);
        std::vector<double> milliseconds;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const PixelBufferPointer buffer(PixelBufferCreateFromJPEG2000Data(data.data(), data.size(),
                kJPEG2000FitModeNone, kImageOrientationTopLeft, 0, true, ImageRect{0, 0, 0, 0}));
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        const double median = milliseconds[milliseconds.size() / 2];
        const Bounded bounded = TimeBoundedDecode(data);
        printf("%5u x %-5u tiles %5llu of %4u, %u comp, %2u res, %5u layers, prec 2^%-2u, blocks 2^%u: "
               "%11llu packets, %11llu block layers, %8zu bytes%s: %9.1f ms, %5.1f ns/packet, %5.2f ns/block layer; "
               "bounded: %s in %.2f ms\n",
            test.width, test.height,
            static_cast<unsigned long long>(JP2CodestreamSizeClaims(data.data(), data.size()).front().tiles),
            test.tileSize, test.components, claim.resolutions, claim.layers, test.precinctExponent,
            test.codeBlockExponent, static_cast<unsigned long long>(claim.packets),
            static_cast<unsigned long long>(claim.codeBlockLayers), data.size(), test.visiting ? " visiting" : "",
            median, median * 1e6 / double(std::max<uint64_t>(claim.packets, 1)),
            median * 1e6 / double(std::max<uint64_t>(claim.codeBlockLayers, 1)),
            bounded.refused ? "refused" : "decoded", bounded.milliseconds);
    }

    // Coded photos with their layer count raised: the packets past the coded ones read as empty.
    struct Coded {
        uint32_t width;
        uint32_t height;
        uint32_t tileSize;
        uint32_t components;
        uint16_t layers;
    };
    const Coded coded[] = {
        {512, 256, 32, 1, 4096},
        {2048, 1024, 32, 1, 1024},
        {4096, 2048, 32, 3, 256},
        {4000, 3000, 0, 3, 16384},
    };
    printf("\ncoded photos claiming more layers: size, tiles, components, layers; packets claimed; time\n");
    for (const Coded& test : coded) {
        Jp2FixtureSpec spec;
        spec.width = test.width;
        spec.height = test.height;
        spec.tileSize = test.tileSize;
        spec.colour = test.components == 1 ? Jp2FixtureColour::Grey : Jp2FixtureColour::sRGB;
        spec.bitsPerPixel = 0.5;
        const std::vector<uint8_t> data = Jp2FixtureClaimingLayers(Jp2FixtureCreate(spec), test.layers);
        const JP2CodingClaim claim = CodingClaimOf(data);
        const Timing timing = TimeDecodes(data, rounds);
        const Bounded bounded = TimeBoundedDecode(data);
        printf("%5u x %-5u tiles of %4u, %u comp, %5u layers: %11llu packets, %8zu bytes: %9.1f ms%s; bounded: %s in "
               "%.2f ms\n",
            test.width, test.height, test.tileSize, test.components, claim.layers,
            static_cast<unsigned long long>(claim.packets), data.size(), timing.median,
            timing.median < 0 ? " (failed)" : "", bounded.refused ? "refused" : "decoded", bounded.milliseconds);
    }

    // 65,535 layers in 128, 2,048 and 8,192 tiles of 32 x 32: whole minutes of work unbounded, so
    // timed under the bounds only.
    const Case claiming[] = {
        {512, 256, 32, 1, 65535, 32, 15, 6},
        {2048, 1024, 32, 1, 65535, 5, 15, 6},
        {4096, 2048, 32, 3, 65535, 5, 15, 6},
    };
    printf("\nfiles claiming 65,535 layers, under the bounds\n");
    for (const Case& test : claiming) {
        const std::vector<uint8_t> data = Jp2FixtureCreateHeaders(test.header());
        const Bounded bounded = TimeBoundedDecode(data);
        printf("%5u x %-5u tiles of %u, %u comp, %2u levels, %u layers, %zu bytes: %s in %.2f ms\n", test.width,
            test.height, test.tileSize, test.components, test.levels, test.layers, data.size(),
            bounded.refused ? "refused" : "decoded", bounded.milliseconds);
    }
    JPEG2000SetLimits(JPEG2000Limits());
    return 0;
}

void IgnoreMessage(const char*, void*) {}

// OpenJPEG alone on as many threads as asked (1: the caller's thread only), in milliseconds.
double LibraryDecodeMilliseconds(const std::vector<uint8_t>& data, int threads)
{
    const auto start = std::chrono::steady_clock::now();
    memory_source source(data.data(), data.size());
    const JPEG2000Stream stream = JPEG2000StreamCreate(source, data.size());
    const UniqueHandle<opj_codec_t, opj_destroy_codec> codec(opj_create_decompress(OPJ_CODEC_JP2));
    opj_set_info_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_error_handler(codec.get(), IgnoreMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec.get(), &parameters);
    opj_codec_set_threads(codec.get(), threads > 1 ? threads : 0);
    opj_image_t* header = nullptr;
    bool decoded = opj_read_header(stream.get(), codec.get(), &header);
    const UniqueHandle<opj_image_t, opj_image_destroy> image(header);
    decoded = decoded && opj_decode(codec.get(), stream.get(), image.get())
        && opj_end_decompress(codec.get(), stream.get());
    const double milliseconds
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return decoded ? milliseconds : -1;
}

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One photo in every tiling, on 1 to 15 threads: OpenJPEG as given them, and the decoder, which
// takes from them what the tiling gains from.
int BenchThreads(int rounds, uint32_t smallestTile)
{
    struct Tiling {
        uint32_t width;
        uint32_t height;
        uint32_t tileSize;
    };
    const Tiling tilings[] = {{4096, 2048, 32}, {4096, 2048, 64}, {4096, 2048, 128}, {4096, 2048, 256},
        {4096, 2048, 512}, {4096, 2048, 1024}, {4096, 2048, 2048}, {4096, 2048, 0}, {4000, 3000, 0}, {8192, 6144, 2048},
        {8192, 6144, 0}};
    const int threadCounts[] = {1, 2, 4, 8, 15};
    printf("\nthreads: RGB at 1 bit per pixel; median ms of OpenJPEG on n threads / of the decoder given n\n");
    for (const Tiling& tiling : tilings) {
        if (tiling.tileSize != 0 && tiling.tileSize < smallestTile) {
            continue;
        }
        Jp2FixtureSpec spec;
        spec.width = tiling.width;
        spec.height = tiling.height;
        spec.tileSize = tiling.tileSize;
        spec.bitsPerPixel = 1;
        const std::vector<uint8_t> data = Jp2FixtureCreate(spec);
        const JP2CodingClaim claim = CodingClaimOf(data);
        const std::vector<JP2SizeClaim> sizes = JP2CodestreamSizeClaims(data.data(), data.size());
        printf("%u x %u, tiles of %4u (%5llu tiles, %5llu code blocks, %zu bytes):", tiling.width, tiling.height,
            tiling.tileSize, static_cast<unsigned long long>(sizes.empty() ? 0 : sizes.front().tiles),
            static_cast<unsigned long long>(claim.codeBlocks), data.size());
        for (const int threads : threadCounts) {
            std::vector<double> library;
            std::vector<double> decoder;
            JPEG2000SetThreadCount(threads > 1 ? threads : 0);
            for (int round = 0; round < rounds; ++round) {
                library.push_back(LibraryDecodeMilliseconds(data, threads));
                decoder.push_back(TimeDecodes(data, 1).median);
            }
            printf("  %d: %.0f/%.0f", threads, MedianOf(library), MedianOf(decoder));
        }
        JPEG2000SetThreadCount(0);
        printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::string part = argc > 2 ? argv[2] : "all";
    if (part == "layers") {
        return BenchLayers(rounds);
    }
    if (part == "threads") {
        return BenchThreads(rounds, argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 0);
    }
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
