/*
 * Generates JPEG 2000 test files in memory, in two ways. Encoded files start as a computed sample
 * pattern, which goes through OpenJPEG into a growable byte sink driven by stream callbacks; the
 * same pattern is handed out separately, so a decoded result can be compared with what went in.
 * Header-only files are assembled byte by byte, which lets them claim sizes, tiles and layers
 * without any pixels being coded. The remaining helpers find a marker in such bytes or overwrite
 * the layer count of a finished file.
 */
#include "Jp2Fixture.h"

#include "UniqueHandle.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {


// The encoder seeks back to patch box lengths, so the sink is a growable block with a position.
struct MemorySink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Overwrites from the current position and grows the block only by what reaches past its end: with
// 12 bytes held and the position at 10, writing 4 bytes leaves 14. A patch in the middle therefore
// keeps everything after it.
OPJ_SIZE_T WriteToSink(void* buffer, OPJ_SIZE_T count, void* context)
{
    auto* sink = static_cast<MemorySink*>(context);
    if (sink->position + count > sink->bytes.size()) {
        sink->bytes.resize(sink->position + count);
    }
    memcpy(sink->bytes.data() + sink->position, buffer, count);
    sink->position += count;
    return count;
}

// Skipping past the end extends the block with zero bytes, so the skipped range exists even if
// nothing is written there later.
OPJ_OFF_T SkipInSink(OPJ_OFF_T count, void* context)
{
    auto* sink = static_cast<MemorySink*>(context);
    sink->position += static_cast<size_t>(count);
    if (sink->position > sink->bytes.size()) {
        sink->bytes.resize(sink->position);
    }
    return count;
}

// Moves the position without resizing; if it lands beyond the end, the next write fills the gap
// with zeros.
OPJ_BOOL SeekInSink(OPJ_OFF_T offset, void* context)
{
    static_cast<MemorySink*>(context)->position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

void IgnoreMessage(const char*, void*) {}

// Component 0 stays at full size, and so does every component of a colour other than sYCC,
// whatever chroma the spec names. 4:2:2 halves the width, 4:4:0 the height, 4:2:0 both.
void ChromaFactors(const Jp2FixtureSpec& spec, uint32_t component, uint32_t* dx, uint32_t* dy)
{
    *dx = 1;
    *dy = 1;
    if (spec.colour != Jp2FixtureColour::sYCC || component == 0) {
        return;
    }
    if (spec.chroma == Jp2FixtureChroma::k422 || spec.chroma == Jp2FixtureChroma::k420) {
        *dx = 2;
    }
    if (spec.chroma == Jp2FixtureChroma::k440 || spec.chroma == Jp2FixtureChroma::k420) {
        *dy = 2;
    }
}

// An explicit count overrides the one implied by the colour, so a file can have more or fewer
// components than its colour space suggests.
uint32_t ComponentCount(const Jp2FixtureSpec& spec)
{
    if (spec.components != 0) {
        return spec.components;
    }
    return spec.colour == Jp2FixtureColour::Grey ? 1 : 3;
}

// Gradients of different slopes per component with a little texture: no two positions of a
// small image share a value pattern, so a transposed or flipped copy shows.
int32_t PatternSample(const Jp2FixtureSpec& spec, uint32_t c, uint32_t x, uint32_t y)
{
    // For c = 1, x = 2, y = 1 this is 6 + 5 + 85 + 5 = 101. Above 8 bits the base becomes the high
    // bits and a second texture fills the low ones, so lost low bits show too: at 12 bits, 101
    // gives 1616. Below 8 bits only the top bits stay: at 4 bits, 101 gives 6.
    const uint32_t base = (x * (2 + c) + y * (3 + 2 * c) + c * 85 + ((x ^ (y * 7)) & 15)) & 255;
    uint32_t value = 0;
    if (spec.precision >= 8) {
        const uint32_t low = spec.precision - 8;
        value = (base << low) | (((x * 31 + y * 17 + c) & 0xFFFF) & ((1u << low) - 1));
    } else {
        value = base >> (8 - spec.precision);
    }
    // Signed samples are shifted down by half the range, so 1616 at 12 bits becomes 1616 - 2048 =
    // -432.
    return spec.isSigned ? static_cast<int32_t>(value) - (1 << (spec.precision - 1)) : static_cast<int32_t>(value);
}

} // namespace

// The encoder takes its input from here as well, so for a lossless spec these are the samples a
// correct decoder must return.
std::vector<Jp2FixtureComponent> Jp2FixtureComponents(const Jp2FixtureSpec& spec)
{
    std::vector<Jp2FixtureComponent> components(ComponentCount(spec));
    for (uint32_t c = 0; c < components.size(); ++c) {
        Jp2FixtureComponent& component = components[c];
        ChromaFactors(spec, c, &component.dx, &component.dy);
        // Rounds up, so an odd edge keeps its last chroma sample: a width of 5 at dx 2 gives 3.
        component.width = (spec.width + component.dx - 1) / component.dx;
        component.height = (spec.height + component.dy - 1) / component.dy;
        component.samples.resize(size_t(component.width) * component.height);
        for (uint32_t y = 0; y < component.height; ++y) {
            for (uint32_t x = 0; x < component.width; ++x) {
                component.samples[size_t(y) * component.width + x] = PatternSample(spec, c, x, y);
            }
        }
    }
    return components;
}

std::vector<uint8_t> Jp2FixtureCreate(const Jp2FixtureSpec& spec)
{
    const std::vector<Jp2FixtureComponent> components = Jp2FixtureComponents(spec);
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    uint32_t smallestSide = UINT32_MAX;
    for (size_t c = 0; c < components.size(); ++c) {
        opj_image_cmptparm_t& parameter = parameters[c];
        memset(&parameter, 0, sizeof parameter);
        parameter.dx = components[c].dx;
        parameter.dy = components[c].dy;
        parameter.w = components[c].width;
        parameter.h = components[c].height;
        parameter.prec = spec.precision;
        parameter.sgnd = spec.isSigned ? 1 : 0;
        smallestSide = std::min({smallestSide, parameter.w, parameter.h});
    }
    OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_UNSPECIFIED;
    switch (spec.colour) {
    case Jp2FixtureColour::sRGB:
        colourSpace = OPJ_CLRSPC_SRGB;
        break;
    case Jp2FixtureColour::Grey:
        colourSpace = OPJ_CLRSPC_GRAY;
        break;
    case Jp2FixtureColour::sYCC:
        colourSpace = OPJ_CLRSPC_SYCC;
        break;
    case Jp2FixtureColour::Unspecified:
        break;
    }
    UniqueHandle<opj_image_t, opj_image_destroy> image(
        opj_image_create(static_cast<OPJ_UINT32>(parameters.size()), parameters.data(), colourSpace));
    if (!image) {
        return {};
    }
    // The image area is given at full size; sub-sampled components cover the same area through
    // their dx and dy.
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = spec.width;
    image->y1 = spec.height;
    for (size_t c = 0; c < components.size(); ++c) {
        // Fits exactly, because OpenJPEG allocated each component from the same width and height
        // that sized the samples.
        std::copy(components[c].samples.begin(), components[c].samples.end(), image->comps[c].data);
    }

    opj_cparameters_t encoding;
    opj_set_default_encoder_parameters(&encoding);
    // OpenJPEG's tcp_rates array has room for 100 layers; a spec of 0 still gets one.
    const uint32_t layers = std::clamp<uint32_t>(spec.layers, 1, 100);
    encoding.tcp_numlayers = static_cast<int>(layers);
    encoding.cp_disto_alloc = 1;
    encoding.irreversible = spec.bitsPerPixel > 0 ? 1 : 0;
    // OpenJPEG takes a compression ratio against every component at full size, whatever the
    // sub-sampling; the layers before the last one come at ever higher ratios (0: lossless).
    const float ratio = spec.bitsPerPixel > 0 ? float(components.size() * spec.precision / spec.bitsPerPixel) : 0;
    // With 3 components of 8 bits at 2 bits per pixel the ratio is 24 / 2 = 12, so three layers
    // get 36, 24 and 12. Without a rate they get 8, 4 and 0, which makes the last one lossless.
    for (uint32_t layer = 0; layer < layers; ++layer) {
        const float before = float(layers - 1 - layer);
        encoding.tcp_rates[layer] = ratio > 0 ? ratio * (1 + before) : 4 * before;
    }
    if (spec.codeBlockSize != 0) {
        encoding.cblockw_init = static_cast<int>(spec.codeBlockSize);
        encoding.cblockh_init = static_cast<int>(spec.codeBlockSize);
    }
    uint32_t resolutions = std::max<uint32_t>(spec.resolutions, 1);
    const uint32_t tileSide = spec.tileSize != 0 ? std::min(spec.tileSize, smallestSide) : smallestSide;
    // Each further resolution halves the side, so levels are dropped until the smallest side keeps
    // at least one sample: a side of 5 with 6 resolutions asked for ends at 3, since 5 >> 2 is 1.
    while (resolutions > 1 && (tileSide >> (resolutions - 1)) == 0) {
        --resolutions;
    }
    encoding.numresolution = static_cast<int>(resolutions);
    // The colour transform needs three components of one size; sYCC is coded as it stands.
    const bool equalSizes = components.size() >= 3 && components[1].dx == 1 && components[1].dy == 1;
    // Looking at component 1 is enough for the sizes, as ChromaFactors treats all components after
    // the first alike.
    encoding.tcp_mct = spec.colourTransform && spec.colour != Jp2FixtureColour::sYCC && equalSizes ? 1 : 0;
    if (spec.tileSize != 0) {
        encoding.tile_size_on = OPJ_TRUE;
        encoding.cp_tdx = static_cast<int>(spec.tileSize);
        encoding.cp_tdy = static_cast<int>(spec.tileSize);
    }

    UniqueHandle<opj_codec_t, opj_destroy_codec> codec(
        opj_create_compress(spec.codestreamOnly ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    opj_set_info_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_error_handler(codec.get(), IgnoreMessage, nullptr);
    if (!opj_setup_encoder(codec.get(), &encoding, image.get())) {
        return {};
    }
    // Declared before the stream, and so destroyed after it, because the stream keeps a pointer to
    // it. The stream gets no function to free it.
    MemorySink sink;
    UniqueHandle<opj_stream_t, opj_stream_destroy> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), WriteToSink);
    opj_stream_set_skip_function(stream.get(), SkipInSink);
    opj_stream_set_seek_function(stream.get(), SeekInSink);
    // The three steps must run in this order, and the first failure ends the chain. The caller
    // then gets an empty vector, not a partial file.
    const bool encoded = opj_start_compress(codec.get(), image.get(), stream.get())
        && opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    if (!encoded) {
        return {};
    }
    // The stream writes out what it buffers only when it is destroyed.
    stream.reset();
    // A member of a local is not moved implicitly on return; without std::move the whole file
    // would be copied.
    return std::move(sink.bytes);
}

QByteArray Jp2FixtureCreateData(const Jp2FixtureSpec& spec)
{
    const std::vector<uint8_t> bytes = Jp2FixtureCreate(spec);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Returns the index of the 0xFF byte, or SIZE_MAX when there is no match. It compares byte pairs
// without following segment lengths, so a pair inside other data matches too; `from` narrows the
// search.
size_t Jp2FixtureFindMarker(const std::vector<uint8_t>& data, uint8_t second, size_t from)
{
    for (size_t i = from; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == second) {
            return i;
        }
    }
    return SIZE_MAX;
}

Jp2FixtureSpec Jp2FixtureTwelveMegapixelSpec()
{
    Jp2FixtureSpec spec;
    spec.width = 4000;
    spec.height = 3000;
    spec.colour = Jp2FixtureColour::sYCC;
    spec.chroma = Jp2FixtureChroma::k420;
    // Aims at about 3 MB: 12 million pixels at 2 bits each.
    spec.bitsPerPixel = 2;
    return spec;
}

namespace {

void AppendBigEndian(std::vector<uint8_t>& bytes, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The length counts its own four bytes and the four of the type: 12 bytes of contents give 20.
// Exactly four characters of `type` are read.
void AppendBox(std::vector<uint8_t>& bytes, const char* type, const std::vector<uint8_t>& contents)
{
    AppendBigEndian(bytes, 8 + contents.size(), 4);
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), contents.begin(), contents.end());
}

} // namespace

std::vector<uint8_t> Jp2FixtureCreateHeaders(uint32_t width, uint32_t height, uint32_t tileSize, uint16_t components)
{
    Jp2FixtureHeaderSpec spec;
    spec.width = width;
    spec.height = height;
    spec.tileSize = tileSize;
    spec.components = components;
    return Jp2FixtureCreateHeaders(spec);
}

// Boxes and segments carry their length in front, so the contents are built first and wrapped
// last. The claimed width and height hardly affect the file's size unless every tile is written.
std::vector<uint8_t> Jp2FixtureCreateHeaders(const Jp2FixtureHeaderSpec& spec)
{
    const uint32_t width = spec.width;
    const uint32_t height = spec.height;
    const uint32_t tileSize = spec.tileSize;
    const uint16_t components = spec.components;
    std::vector<uint8_t> ihdr;
    AppendBigEndian(ihdr, height, 4);
    AppendBigEndian(ihdr, width, 4);
    AppendBigEndian(ihdr, components, 2);
    ihdr.insert(ihdr.end(), {7, 7, 0, 0}); // 8 bits, wavelet coded, colour space known, no IPR
    std::vector<uint8_t> header;
    AppendBox(header, "ihdr", ihdr);
    // Enumerated colour space: 17 is greyscale, for one or two components, and 16 is sRGB.
    AppendBox(header, "colr", {1, 0, 0, 0, 0, 0, components < 3 ? uint8_t(17) : uint8_t(16)});

    std::vector<uint8_t> codestream = {0xFF, 0x4F, 0xFF, 0x51};
    // Segment lengths include their own two bytes but not the marker: three components give 47.
    AppendBigEndian(codestream, 38 + 3 * size_t(components), 2);
    AppendBigEndian(codestream, 0, 2); // Rsiz
    // Width comes before height here, the reverse of ihdr. The pairs are image size, image offset,
    // tile size and tile offset.
    for (const uint32_t value : {width, height, 0u, 0u, tileSize, tileSize, 0u, 0u}) {
        AppendBigEndian(codestream, value, 4);
    }
    AppendBigEndian(codestream, components, 2);
    for (uint32_t i = 0; i < components; ++i) {
        codestream.insert(codestream.end(), {7, 1, 1});
    }
    // COD: precincts when asked, layer progression, the layers, no transform; the levels, the code
    // blocks, the reversible wavelet. QCD: no quantisation, two guard bits, one exponent per sub-band.
    const bool precincts = spec.precinctExponent != 15;
    // The format stores code block exponents less 2, so 64 samples (exponent 6) are written as 4.
    const uint8_t block = static_cast<uint8_t>(spec.codeBlockExponent - 2);
    codestream.insert(codestream.end(), {0xFF, 0x52});
    AppendBigEndian(codestream, 12 + (precincts ? spec.levels + 1 : 0), 2);
    codestream.insert(codestream.end(), {uint8_t(precincts ? 1 : 0), 0});
    AppendBigEndian(codestream, spec.layers, 2);
    codestream.insert(codestream.end(), {0, spec.levels, block, block, 0, 1});
    // One byte per resolution, hence levels + 1 of them in the length above. Width and height
    // exponents take four bits each, and multiplying by 0x11 sets both: 7 becomes 0x77.
    if (precincts) {
        // Resolution 0 may have precincts of one sample; the others need two in each direction.
        codestream.push_back(uint8_t(spec.precinctExponent * 0x11));
        const uint8_t exponent = std::max<uint8_t>(spec.precinctExponent, 1);
        codestream.insert(codestream.end(), spec.levels, uint8_t(exponent * 0x11));
    }
    // One low-pass band plus three per level: 5 levels give 16 bands and a segment length of 19.
    const size_t subbands = 1 + 3 * size_t(spec.levels);
    codestream.insert(codestream.end(), {0xFF, 0x5C});
    AppendBigEndian(codestream, 3 + subbands, 2);
    codestream.push_back(0x40);
    codestream.insert(codestream.end(), subbands, 0x40);
    // Empty tile parts (of the first tile, or of every one), then the end.
    const uint64_t tiles = spec.everyTile
        ? uint64_t((width + tileSize - 1) / tileSize) * ((height + tileSize - 1) / tileSize)
        : 1;
    for (uint64_t tile = 0; tile < tiles; ++tile) {
        codestream.insert(codestream.end(), {0xFF, 0x90, 0, 10});
        AppendBigEndian(codestream, tile, 2);
        const uint32_t data = spec.everyTile ? std::max<uint32_t>(spec.visitingPackets, 1) : 0;
        // The tile part's length runs from its first marker byte: 12 bytes of SOT segment, 2 of
        // SOD, then the packet bytes. Five visiting packets in every tile give 19.
        AppendBigEndian(codestream, 14 + data, 4);
        codestream.insert(codestream.end(), {0, 1, 0xFF, 0x93});
        // An empty packet (those after it read as empty too), or packets that say they have data
        // and that no code block has any: their headers visit every code block of their precinct.
        codestream.insert(codestream.end(), data, spec.visitingPackets != 0 ? 0x80 : 0);
    }
    codestream.insert(codestream.end(), {0xFF, 0xD9});

    std::vector<uint8_t> file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    AppendBox(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    AppendBox(file, "jp2h", header);
    AppendBox(file, "jp2c", codestream);
    return file;
}

// Works on its own copy of the file. Only the declared count changes; packets and segment lengths
// stay as they were, so the header can claim layers the data does not hold.
std::vector<uint8_t> Jp2FixtureClaimingLayers(std::vector<uint8_t> file, uint16_t layers)
{
    // COD: marker, Lcod, Scod, progression order, then the layer count.
    const size_t cod = Jp2FixtureFindMarker(file, 0x52, Jp2FixtureFindMarker(file, 0x51));
    if (cod != SIZE_MAX && cod + 8 <= file.size()) {
        file[cod + 6] = uint8_t(layers >> 8);
        file[cod + 7] = uint8_t(layers);
    }
    return file;
}
