// Writes JPEG 2000 files in memory with OpenJPEG's encoder, from deterministic sample patterns,
// for tests and benchmarks.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

enum class Jp2FixtureColour { sRGB, Grey, sYCC, Unspecified };
// Chroma sub-sampling of sYCC images (components 1 and 2).
enum class Jp2FixtureChroma { k444, k422, k420, k440 };

struct Jp2FixtureSpec {
    uint32_t width = 64;
    uint32_t height = 48;
    Jp2FixtureColour colour = Jp2FixtureColour::sRGB;
    Jp2FixtureChroma chroma = Jp2FixtureChroma::k444;
    uint32_t components = 0; // 0: 1 for grey, 3 otherwise
    uint32_t precision = 8;  // 1 to 16
    bool isSigned = false;
    double bitsPerPixel = 0;     // 0: lossless; otherwise the lossy rate in bits per pixel
    uint32_t resolutions = 6;    // lowered when the image is too small for so many
    uint32_t tileSize = 0;       // 0: one tile
    bool codestreamOnly = false; // a bare codestream without the JP2 boxes
    bool colourTransform = true; // the multiple-component transform, where three components allow it
    uint32_t layers = 1;         // quality layers (at most 100), each at a higher rate up to the one above
    uint32_t codeBlockSize = 0;  // 0: 64 x 64 code blocks
};

// One component as it is encoded: its own size, sub-sampling factors and samples, row by row.
struct Jp2FixtureComponent {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dx = 1;
    uint32_t dy = 1;
    std::vector<int32_t> samples;

    int32_t at(uint32_t x, uint32_t y) const { return samples[size_t(y) * width + x]; }
};

// The benchmarks' photo: 4000 × 3000 sYCC with 4:2:0 chroma, lossy at 2 bits per pixel.
Jp2FixtureSpec Jp2FixtureTwelveMegapixelSpec();

// The components a spec encodes: a varied, deterministic pattern within each component's precision.
std::vector<Jp2FixtureComponent> Jp2FixtureComponents(const Jp2FixtureSpec& spec);

// The encoded file; empty when the encoder refuses what is asked of it.
std::vector<uint8_t> Jp2FixtureCreate(const Jp2FixtureSpec& spec);
QByteArray Jp2FixtureCreateData(const Jp2FixtureSpec& spec);

// A JP2 file made by hand, of headers alone: SIZ claims width x height in square tiles of tileSize
// and that many 8-bit components, COD and QCD give plain coding, and one tile part holds no data.
std::vector<uint8_t> Jp2FixtureCreateHeaders(uint32_t width, uint32_t height, uint32_t tileSize, uint16_t components);

// The same with the coding asked for, and an empty tile part for every tile when everyTile is
// set: every packet of every tile is then read, and each is empty.
struct Jp2FixtureHeaderSpec {
    uint32_t width = 64;
    uint32_t height = 64;
    uint32_t tileSize = 64;
    uint16_t components = 1;
    uint16_t layers = 1;
    uint8_t levels = 5; // decomposition levels: one resolution more
    uint8_t codeBlockExponent = 6;
    uint8_t precinctExponent = 15; // 15: no precincts given
    bool everyTile = false;
    uint32_t visitingPackets = 0; // in each tile part: packets that visit every code block
};
std::vector<uint8_t> Jp2FixtureCreateHeaders(const Jp2FixtureHeaderSpec& spec);

// The file with the layer count of its main header's COD segment set to layers, as a hostile file
// claims them: the packets past the coded ones are read as empty.
std::vector<uint8_t> Jp2FixtureClaimingLayers(std::vector<uint8_t> file, uint16_t layers);

// Offset of the first marker 0xFF <second> in the data at or after from, or SIZE_MAX.
size_t Jp2FixtureFindMarker(const std::vector<uint8_t>& data, uint8_t second, size_t from = 0);
