/*
 * Checks the functions that read JPEG 2000 boxes and codestream headers, with input built byte by
 * byte and with files from the fixture. The builders nest: segments and tile parts form a
 * codestream, which goes into a box behind the signature. They derive the length fields from the
 * contents, so damaged input is made by cutting or overwriting finished bytes, or by writing a
 * wrong length by hand. The readers build on one another too, as the coding claim is worked out
 * from a size claim read earlier from the same file.
 */
#include "JPEG2000Boxes.h"

#include "Jp2Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest count bytes of value, most significant first, so (13, 4) gives 0, 0, 0, 13.
// Higher bytes are dropped silently. A count above 8 would shift past the width of the value.
Bytes BigEndian(uint64_t value, int count)
{
    Bytes bytes;
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The length counts the 8 header bytes as well, so 4 bytes of contents give 12. The type needs
// four characters, with spaces filling up shorter ones.
Bytes Box(const char* type, const Bytes& contents)
{
    return Concat({BigEndian(contents.size() + 8, 4), Bytes(type, type + 4), contents});
}

// These constants use the builders above and are used by constants further down, so their order in
// the file matters.
const Bytes kSignature = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
const Bytes kImageHeader = Box("ihdr", Bytes(14, 0));

// The contents take 7 bytes: the method, two zero bytes and a four-byte colour space. The tests
// expect the space to count with method 1 and to be ignored with method 2.
Bytes ColourBox(uint8_t method, uint32_t space)
{
    return Box("colr", Concat({{method, 0, 0}, BigEndian(space, 4)}));
}

// contents and end are offsets from the start of the data, not lengths. A type of nullopt means
// that no box may be found, and the offsets are then not compared.
struct BoxCase {
    const char* name;
    Bytes bytes;
    std::optional<uint32_t> type;
    size_t contents = 0;
    size_t end = 0;
};

class ReadBox : public testing::TestWithParam<BoxCase> {};

TEST_P(ReadBox, FindsTheBoxOnlyWhenItFitsTheData)
{
    const BoxCase& test = GetParam();
    const std::optional<JP2Box> box = JP2ReadBox(test.bytes.data(), 0, test.bytes.size());
    // Has to be an ASSERT, because the block below dereferences both optionals.
    ASSERT_EQ(box.has_value(), test.type.has_value());
    if (box) {
        EXPECT_EQ(box->type, *test.type);
        EXPECT_EQ(box->contents, test.contents);
        EXPECT_EQ(box->end, test.end);
    }
}

// A length of 0 runs to the end of the data: 8 header bytes and 5 more end at 13. A length of 1
// moves the real length into the next 8 bytes, so contents start at 16, and an extended length of
// 12 is too short for its own header. UINT64_MAX guards the end calculation against wrapping
// round. The plain length 13 fails because there are 12 bytes.
INSTANTIATE_TEST_SUITE_P(Headers, ReadBox,
    testing::Values(BoxCase{"Signature", kSignature, 0x6A502020, 8, 12},
        BoxCase{"FollowedByMore", Concat({kSignature, Bytes(20, 1)}), 0x6A502020, 8, 12},
        BoxCase{"ToTheEnd", Concat({BigEndian(0, 4), Bytes{'j', 'p', '2', 'c'}, Bytes(5, 0)}), 0x6A703263, 8, 13},
        BoxCase{"ExtendedLength", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(20, 8), Bytes(4, 0)}),
            0x6A703263, 16, 20},
        BoxCase{"ExtendedLengthCut", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, Bytes(4, 0)}), std::nullopt},
        BoxCase{"ExtendedLengthBelowItsHeader", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(12, 8)}),
            std::nullopt},
        BoxCase{"LongerThanTheData", Concat({BigEndian(13, 4), Bytes{'j', 'P', ' ', ' '}, Bytes(4, 0)}), std::nullopt},
        BoxCase{"HugeExtendedLength", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(UINT64_MAX, 8)}),
            std::nullopt},
        BoxCase{"ShorterThanItsHeader", Concat({BigEndian(7, 4), Bytes{'j', 'P', ' ', ' '}}), std::nullopt},
        BoxCase{"SevenBytes", Bytes(7, 0), std::nullopt}, BoxCase{"Nothing", {}, std::nullopt}),
    [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

struct ColourCase {
    const char* name;
    Bytes bytes;
    std::optional<uint32_t> space;
};

class ColourSpace : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourSpace, IsTheEnumeratedSpaceOfTheFirstColourBoxOfTheHeader)
{
    const Bytes& bytes = GetParam().bytes;
    EXPECT_EQ(JP2EnumeratedColourSpace(bytes.data(), bytes.size()), GetParam().space);
}

// The first colour box decides, so 17 wins over a later 18. A colour box counts only inside the
// header box, and 6 bytes of contents are one short of holding the space. A box claiming length 3
// cannot be stepped over, so the header behind it is never reached.
INSTANTIATE_TEST_SUITE_P(Headers, ColourSpace,
    testing::Values(ColourCase{"SYCC", Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(1, 18)}))}), 18},
        ColourCase{"SRGB", Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(1, 16)}))}), 16},
        ColourCase{"FirstOfTwo",
            Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(1, 17), ColourBox(1, 18)}))}), 17},
        ColourCase{"Profile", Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(2, 18)}))}),
            std::nullopt},
        ColourCase{"NoColourBox", Concat({kSignature, Box("jp2h", kImageHeader)}), std::nullopt},
        ColourCase{"ColourBoxOutsideTheHeader", Concat({kSignature, ColourBox(1, 18), Box("jp2h", kImageHeader)}),
            std::nullopt},
        ColourCase{"ShortColourBox", Concat({kSignature, Box("jp2h", Box("colr", {1, 0, 0, 0, 0, 18}))}), std::nullopt},
        ColourCase{"HeaderCut",
            [] {
                Bytes bytes = Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(1, 18)}))});
                // One missing byte makes the header box longer than the data, so the whole box is
                // rejected even though it would mostly be readable.
                bytes.resize(bytes.size() - 1);
                return bytes;
            }(),
            std::nullopt},
        ColourCase{"BrokenBoxBeforeTheHeader",
            Concat({kSignature, BigEndian(3, 4), Bytes{'f', 'r', 'e', 'e'}, Box("jp2h", ColourBox(1, 18))}),
            std::nullopt}),
    [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// Codestream pieces: marker segments with their length, COD with a given transform byte, and
// tile parts whose Psot counts from their SOT to the end of their data.
Bytes Segment(uint8_t marker, const Bytes& contents)
{
    // The length counts its own two bytes but not the marker. The 10 bytes of CodingStyle
    // therefore give 12, and the segment takes 14 in all.
    return Concat({{0xFF, marker}, BigEndian(contents.size() + 2, 2), contents});
}

// Scod, progression order, layers, transform, then levels, code-block size, style and wavelet.
Bytes CodingStyle(uint8_t transform)
{
    return Segment(0x52, {0, 0, 0, 1, transform, 5, 4, 4, 0, 1});
}

const Bytes kStart{0xFF, 0x4F};
// The size fields are all zero, as looking for a transform only requires stepping over this
// segment.
const Bytes kSize = Segment(0x51, Bytes(38, 0));
const Bytes kEnd{0xFF, 0xD9};

Bytes TilePart(const Bytes& header, const Bytes& data, bool runsToTheEnd = false)
{
    // 12 bytes for the SOT segment, the header, 2 for the SOD marker and then the data. An empty
    // header with the 11 bytes of kData gives 25. With runsToTheEnd a 0 is written in place of
    // this sum.
    const size_t length = 12 + header.size() + 2 + data.size();
    return Concat(
        {{0xFF, 0x90, 0, 10, 0, 0}, BigEndian(runsToTheEnd ? 0 : length, 4), {0, 1}, header, {0xFF, 0x93}, data});
}

Bytes File(const Bytes& codestream)
{
    return Concat({kSignature, Box("jp2h", Concat({kImageHeader, ColourBox(1, 16)})), Box("jp2c", codestream)});
}

// mayTransform is also true where the headers cannot be followed, so the careful answer is the
// expected one for broken files.
struct TransformCase {
    const char* name;
    Bytes bytes;
    bool mayTransform;
};

class ComponentTransform : public testing::TestWithParam<TransformCase> {};

TEST_P(ComponentTransform, IsSeenInEveryHeaderAndAssumedWhereTheyDoNotParse)
{
    const Bytes& bytes = GetParam().bytes;
    EXPECT_EQ(JP2CodestreamMayTransformComponents(bytes.data(), bytes.size()), GetParam().mayTransform);
}

// Coded data holding what looks like a COD marker with its transform byte set.
const Bytes kData{0x12, 0xFF, 0x52, 0x00, 0x0C, 0, 0, 0, 1, 1, 0x34};

// A COD lookalike inside tile data must not count, which shows that the reader skips by Psot and
// does not search for markers. A real COD in a later tile part does count, as does a 0x74 segment
// beside a COD without a transform. Without a tile part, a start marker or a codestream box the
// answer is true.
INSTANTIATE_TEST_SUITE_P(Codestreams, ComponentTransform,
    testing::Values(
        TransformCase{"NoTransform",
            File(Concat({kStart, kSize, CodingStyle(0), TilePart({}, kData), TilePart({}, kData), kEnd})), false},
        TransformCase{"TransformInTheMainHeader",
            File(Concat({kStart, kSize, CodingStyle(1), TilePart({}, kData), kEnd})), true},
        TransformCase{"TransformInALaterTilePart",
            File(Concat({kStart, kSize, CodingStyle(0), TilePart({}, kData), TilePart(CodingStyle(1), kData), kEnd})),
            true},
        TransformCase{"CustomTransform",
            File(Concat({kStart, kSize, CodingStyle(0), Segment(0x74, {0, 0, 0, 0}), TilePart({}, kData), kEnd})),
            true},
        TransformCase{"LastTilePartRunsToTheEnd",
            File(Concat({kStart, kSize, CodingStyle(0), TilePart({}, kData, true), kEnd})), false},
        TransformCase{"CutInsideATilePart",
            [] {
                Bytes codestream = Concat({kStart, kSize, CodingStyle(0), TilePart({}, kData)});
                // Takes 4 of the 11 data bytes away. The headers in front are whole and name no
                // transform, so the answer stays false although Psot points past the end.
                codestream.resize(codestream.size() - 4);
                return File(codestream);
            }(),
            false},
        TransformCase{"CutInsideTheMainHeader", File(Concat({kStart, kSize, CodingStyle(0)})), true},
        TransformCase{"ShortCodingStyle", File(Concat({kStart, kSize, Segment(0x52, {0, 0, 0, 1}), kEnd})), true},
        TransformCase{"SegmentPastTheEnd", File(Concat({kStart, kSize, {0xFF, 0x52, 0x40, 0}})), true},
        TransformCase{"TilePartShorterThanItsHeader",
            [] {
                Bytes tilePart = TilePart(CodingStyle(0), kData);
                // Byte 9 is the lowest byte of Psot. The real length is 12 + 14 + 2 + 11 = 39, so
                // the upper bytes are zero and this makes it 12. The tile part then ends right
                // after its SOT segment, before its own header.
                tilePart[9] = 12;
                return File(Concat({kStart, kSize, CodingStyle(0), tilePart, kEnd}));
            }(),
            true},
        TransformCase{"NoStartOfCodestream", File(Concat({kSize, CodingStyle(0), TilePart({}, kData), kEnd})), true},
        TransformCase{"NoCodestreamBox", Concat({kSignature, Box("jp2h", kImageHeader)}), true}),
    [](const testing::TestParamInfo<TransformCase>& info) { return info.param.name; });

// Files as OpenJPEG writes them, in one tile or several.
TEST(ComponentTransform, FollowsWhatTheEncoderWasAskedFor)
{
    // A tileSize of 0 leaves the image in one tile. For grey and sYCC the transform is requested,
    // yet the finished file must not report it, so the answer has to come from the file and not
    // from the request.
    struct Case {
        const char* name;
        Jp2FixtureColour colour;
        bool transform;
        uint32_t tileSize;
        bool expected;
    };
    const Case cases[] = {
        {"RGB", Jp2FixtureColour::sRGB, true, 0, true},
        {"RGB without the transform", Jp2FixtureColour::sRGB, false, 0, false},
        {"tiled RGB", Jp2FixtureColour::sRGB, true, 16, true},
        {"tiled RGB without the transform", Jp2FixtureColour::sRGB, false, 16, false},
        {"grey", Jp2FixtureColour::Grey, true, 16, false},
        {"sYCC", Jp2FixtureColour::sYCC, true, 0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Jp2FixtureSpec spec;
        spec.width = 40;
        spec.height = 30;
        spec.colour = test.colour;
        spec.colourTransform = test.transform;
        spec.tileSize = test.tileSize;
        const std::vector<uint8_t> file = Jp2FixtureCreate(spec);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(JP2CodestreamMayTransformComponents(file.data(), file.size()), test.expected);
    }
}

// OpenJPEG takes the codestream of the first codestream box, whatever length the box gives itself;
// each SIZ segment in the main header counts.
TEST(CodestreamSizeClaims, AreTheSizeSegmentsOfTheCodestreamOpenJPEGReads)
{
    struct Claim {
        uint32_t width, height;
        uint64_t tiles;
        uint32_t components;
    };
    const Bytes file = Jp2FixtureCreateHeaders(16320, 16000, 64, 64);
    // The fixture's codestream box comes last and holds SOC and SIZ first.
    const size_t box = file.size() - (8 + 2 + 40 + 3 * 64 + 14 + 21 + 16);
    ASSERT_EQ(Bytes(file.begin() + box + 4, file.begin() + box + 8), Bytes({'j', 'p', '2', 'c'}));
    const Bytes codestream(file.begin() + box + 8, file.end());
    // Works on its own copy and overwrites in place without changing the size, so offset plus the
    // value's length must lie within the bytes.
    const auto patched = [](Bytes bytes, size_t offset, const Bytes& value) {
        std::copy(value.begin(), value.end(), bytes.begin() + offset);
        return bytes;
    };
    const Bytes prefix(file.begin(), file.begin() + box);
    // SIZ with 1 x 1 tiles of 3 components: the parameters, after SOC, the marker and Lsiz.
    const Bytes secondSize = Concat(
        {{0xFF, 0x51}, BigEndian(47, 2), BigEndian(0, 2), BigEndian(100, 4), BigEndian(50, 4), Bytes(8, 0),
            BigEndian(1, 4), BigEndian(1, 4), Bytes(8, 0), BigEndian(3, 2), {7, 2, 2, 7, 1, 1, 7, 1, 1}});
    // 16320 / 64 = 255 and 16000 / 64 = 250 give the tile count. A box longer than the data still
    // yields its claim here, whereas JP2ReadBox refuses one. The tile width lies 16 bytes after
    // the capability field, behind four 4-byte grid values, and a width of 0 drops the claim. A
    // codestream box nested in another box or a bare codestream gives none.
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<Claim> expected;
    } cases[] = {
        {"the fixture", file, {{16320, 16000, 255 * 250, 64}}},
        {"a box longer than the data", patched(file, box, BigEndian(0x7FFFFFFF, 4)), {{16320, 16000, 255 * 250, 64}}},
        {"a box running to the end", patched(file, box, BigEndian(0, 4)), {{16320, 16000, 255 * 250, 64}}},
        {"a box with an extended length",
            Concat({prefix, BigEndian(1, 4), Bytes({'j', 'p', '2', 'c'}), BigEndian(16 + codestream.size(), 8),
                codestream}),
            {{16320, 16000, 255 * 250, 64}}},
        {"a second size segment",
            Concat({prefix,
                Box("jp2c", Concat({{0xFF, 0x4F}, secondSize, Bytes(codestream.begin() + 2, codestream.end())}))}),
            {{50, 25, 5000, 3}, {16320, 16000, 255 * 250, 64}}},
        {"tiles of no width", patched(file, box + 8 + 2 + 2 + 2 + 2 + 16, BigEndian(0, 4)), {}},
        {"a codestream box inside another box", Concat({prefix, Box("uuid", Bytes(file.begin() + box, file.end()))}),
            {}},
        {"no codestream start", patched(file, box + 8, {0, 0}), {}},
        {"no boxes", codestream, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<JP2SizeClaim> claims = JP2CodestreamSizeClaims(c.bytes.data(), c.bytes.size());
        // The count is settled first, since the loop indexes the expected list by the number of
        // claims found.
        ASSERT_EQ(claims.size(), c.expected.size());
        for (size_t i = 0; i < claims.size(); ++i) {
            EXPECT_EQ(claims[i].width, c.expected[i].width);
            EXPECT_EQ(claims[i].height, c.expected[i].height);
            EXPECT_EQ(claims[i].tiles, c.expected[i].tiles);
            EXPECT_EQ(claims[i].components, c.expected[i].components);
        }
    }
}

} // namespace

namespace {

// A codestream of SOC and a SIZ segment for one image whose reference grid runs from (x0, y0)
// to (x1, y1), each component with its sub-sampling factors; lengthAdjust spoils Lsiz.
Bytes SizCodestream(uint32_t x1, uint32_t y1, uint32_t x0, uint32_t y0,
    std::vector<std::pair<uint8_t, uint8_t>> factors, int lengthAdjust = 0)
{
    Bytes components;
    for (const auto& [dx, dy] : factors) {
        components = Concat({components, {7, dx, dy}});
    }
    // 38 bytes of fixed fields, the length itself included, and 3 per component, so one component
    // gives 41.
    const uint64_t length = 38 + components.size() + lengthAdjust;
    // The tile size repeats x1 and y1, so a single tile covers the whole grid.
    return Concat({{0xFF, 0x4F, 0xFF, 0x51}, BigEndian(length, 2), {0, 0}, BigEndian(x1, 4), BigEndian(y1, 4),
        BigEndian(x0, 4), BigEndian(y0, 4), BigEndian(x1, 4), BigEndian(y1, 4), Bytes(8, 0),
        BigEndian(factors.size(), 2), components, {0xFF, 0xD9}});
}

} // namespace

// A component's size is the grid's end divided by its factor and rounded up, less the grid's start
// treated the same way. Width 41 at factor 2 gives 21. With the start at 1 it is 21 - 1 = 20, and
// the height from 3 to 30 at factor 1 is 27.
TEST(CodestreamComponentSizes, AreTheSIZSegmentsSizesInEachComponentsOwnGrid)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::vector<std::pair<uint32_t, uint32_t>>> sizes;
    };
    // The box length is computed from whatever codestream is passed in, so a damaged codestream
    // still sits in a sound box.
    const auto file = [](const Bytes& codestream) { return Concat({kSignature, Box("jp2c", codestream)}); };
    const Case cases[] = {
        {"one component", file(SizCodestream(40, 30, 0, 0, {{1, 1}})), {{{40, 30}}}},
        {"4:2:0, odd sizes", file(SizCodestream(41, 29, 0, 0, {{1, 1}, {2, 2}, {2, 2}})),
            {{{41, 29}, {21, 15}, {21, 15}}}},
        {"an offset grid", file(SizCodestream(41, 30, 1, 3, {{1, 1}, {2, 1}})), {{{40, 27}, {20, 27}}}},
        {"no codestream box", Concat({kSignature, kImageHeader}), std::nullopt},
        {"no SIZ after SOC", file({0xFF, 0x4F, 0xFF, 0x52, 0, 2}), std::nullopt},
        {"Lsiz off by one", file(SizCodestream(40, 30, 0, 0, {{1, 1}}, 1)), std::nullopt},
        {"a factor of 0", file(SizCodestream(40, 30, 0, 0, {{1, 1}, {0, 1}})), std::nullopt},
        {"an empty grid", file(SizCodestream(40, 30, 40, 0, {{1, 1}})), std::nullopt},
        {"no components", file(SizCodestream(40, 30, 0, 0, {})), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sizes = JP2CodestreamComponentSizes(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(sizes.has_value(), c.sizes.has_value());
        if (!sizes) {
            // Both sides agree that there are no sizes, so nothing is left to compare for this
            // case.
            continue;
        }
        ASSERT_EQ(sizes->size(), c.sizes->size());
        for (size_t i = 0; i < sizes->size(); ++i) {
            EXPECT_EQ((*sizes)[i].width, (*c.sizes)[i].first) << i;
            EXPECT_EQ((*sizes)[i].height, (*c.sizes)[i].second) << i;
        }
    }
    // A codestream cut anywhere within its SIZ segment gives none; whole, it gives the sizes.
    const Bytes codestream = SizCodestream(40, 30, 0, 0, {{1, 1}, {2, 2}, {2, 2}});
    const size_t sizEnd = codestream.size() - 2; // before EOC
    // The segment ends at byte 51, so the cuts run from 0 to 51 and the last one alone may give
    // sizes. Each cut is boxed afresh, which leaves the short SIZ segment as the sole reason for a
    // refusal.
    for (size_t cut = 0; cut <= sizEnd; ++cut) {
        const Bytes cutShort = file(Bytes(codestream.begin(), codestream.begin() + cut));
        EXPECT_EQ(JP2CodestreamComponentSizes(cutShort.data(), cutShort.size()).has_value(), cut == sizEnd) << cut;
    }
}

namespace {

// The file with a COD segment asking for that many layers in the header of its first tile part,
// whose length grows by the segment.
Bytes WithTileLayers(Bytes file, uint16_t layers)
{
    // Offsets are taken before the insertion. Psot lies ahead of the insertion point, so it can be
    // rewritten in place first.
    const size_t sot = Jp2FixtureFindMarker(file, 0x90);
    // Takes 14 bytes: the marker, a length of 12 and 10 bytes of settings with the layer count as
    // a two-byte field.
    const Bytes cod = Concat({{0xFF, 0x52, 0, 12, 0, 0}, BigEndian(layers, 2), {0, 5, 4, 4, 0, 1}});
    const size_t psot = sot + 6;
    uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length = length << 8 | file[psot + i];
    }
    // Psot has to hold a real length here. A 0, which means "to the end", would turn into 14.
    const Bytes grown = BigEndian(length + cod.size(), 4);
    std::copy(grown.begin(), grown.end(), file.begin() + static_cast<ptrdiff_t>(psot));
    // The segment goes right behind the 12 bytes of SOT, where the tile part's header begins.
    file.insert(file.begin() + static_cast<ptrdiff_t>(sot + 12), cod.begin(), cod.end());
    // The codestream box grows too: it is the last box, and ends with the data.
    const size_t box = Jp2FixtureFindMarker(file, 0x4F) - 8;
    const Bytes boxLength = BigEndian(file.size() - box, 4);
    std::copy(boxLength.begin(), boxLength.end(), file.begin() + static_cast<ptrdiff_t>(box));
    return file;
}

} // namespace

// Counted as OpenJPEG lays out a tile: a precinct per resolution unless smaller ones are given,
// one code block per sub-band up to the block size, code blocks within their precinct's share.
TEST(CodestreamCodingClaim, WeighsTilesComponentsResolutionsLayersAndCodeBlocks)
{
    // A claim of nullopt means that the file offers nothing to count.
    struct Case {
        const char* name;
        Bytes file;
        std::optional<JP2CodingClaim> claim;
    };
    // Takes plain numbers in a fixed order, so the cases below read as layers, resolutions,
    // packets, code blocks times layers, code blocks, and code blocks of the largest tile.
    const auto claimOf = [](uint32_t layers, uint32_t resolutions, uint64_t packets, uint64_t codeBlockLayers,
                             uint64_t codeBlocks, uint64_t largest) {
        JP2CodingClaim claim;
        claim.layers = layers;
        claim.resolutions = resolutions;
        claim.packets = packets;
        claim.codeBlockLayers = codeBlockLayers;
        claim.codeBlocks = codeBlocks;
        claim.largestTileCodeBlocks = largest;
        return claim;
    };
    // In the first case 6 resolutions * 3 layers make 18 packets and 16 blocks * 3 layers make 48.
    // Two tiles of two components give 2 * 2 * 2 * 2 = 16 packets, and 8 blocks per tile. Small
    // precincts give 4 + 16 = 20 packets, and 4 blocks on LL plus 3 * 16 on the sub-bands make 52.
    // The larger layer count wins: 7 in a tile part raises the claim to 6 * 7 = 42 packets, while
    // 2 leaves the main header's 3 in force.
    const Case cases[] = {
        // Six resolutions of one precinct; LL and 15 sub-bands of one block each.
        {"one tile, three layers", Jp2FixtureCreateHeaders({.layers = 3}), claimOf(3, 6, 18, 48, 16, 16)},
        // Per tile and component: two resolutions, LL and three sub-bands of 32 x 32.
        {"two tiles of two components",
            Jp2FixtureCreateHeaders({.width = 128,
                .height = 64,
                .tileSize = 64,
                .components = 2,
                .layers = 2,
                .levels = 1,
                .codeBlockExponent = 5}),
            claimOf(2, 2, 16, 32, 16, 8)},
        // Precincts of 16: 2 x 2 on LL, 4 x 4 on the full size; blocks of 16 on LL, of 8 on the
        // 32 x 32 sub-bands (half the precinct each).
        {"precincts smaller than the blocks", Jp2FixtureCreateHeaders({.levels = 1, .precinctExponent = 4}),
            claimOf(1, 2, 20, 52, 52, 52)},
        // The tile part's own COD asks for more than the main header's.
        {"more layers in a tile part", WithTileLayers(Jp2FixtureCreateHeaders({.layers = 3}), 7),
            claimOf(7, 6, 42, 112, 16, 16)},
        {"fewer layers in a tile part", WithTileLayers(Jp2FixtureCreateHeaders({.layers = 3}), 2),
            claimOf(3, 6, 18, 48, 16, 16)},
        {"raised layer count of an encoded file", Jp2FixtureClaimingLayers(Jp2FixtureCreateHeaders({}), 65535),
            claimOf(65535, 6, 6 * 65535, 16 * 65535, 16, 16)},
        {"no codestream", Concat({kSignature, kImageHeader}), std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<JP2SizeClaim> sizes = JP2CodestreamSizeClaims(test.file.data(), test.file.size());
        // The coding claim is worked out for one size claim. Without any there is nothing to pass
        // on, and calling front on an empty vector is undefined.
        const std::optional<JP2CodingClaim> claim = sizes.empty()
            ? std::nullopt
            : JP2CodestreamCodingClaim(test.file.data(), test.file.size(), sizes.front());
        ASSERT_EQ(claim.has_value(), test.claim.has_value());
        if (!claim) {
            continue;
        }
        EXPECT_EQ(claim->layers, test.claim->layers);
        EXPECT_EQ(claim->resolutions, test.claim->resolutions);
        EXPECT_EQ(claim->packets, test.claim->packets);
        EXPECT_EQ(claim->codeBlockLayers, test.claim->codeBlockLayers);
        EXPECT_EQ(claim->codeBlocks, test.claim->codeBlocks);
        EXPECT_EQ(claim->largestTileCodeBlocks, test.claim->largestTileCodeBlocks);
    }
}

// What OpenJPEG's encoder writes at its usual settings is counted the same: a photo in code blocks
// of 64 x 64 over five levels, whole and in tiles.
TEST(CodestreamCodingClaim, CountsEncodedFilesByTheirTiling)
{
    struct Case {
        uint32_t tileSize;
        uint32_t layers;
        uint64_t tiles;
        uint64_t codeBlocks;
    };
    // 256 x 128: the sub-bands of 128 x 64 hold two blocks each, all smaller ones and LL one.
    const Case cases[] = {
        {0, 1, 1, 3 * (1 + 3 * 2 + 3 + 3 + 3 + 3)},
        {0, 5, 1, 3 * (1 + 3 * 2 + 3 + 3 + 3 + 3)},
        {64, 3, 8, 8 * 3 * 16},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "tiles of " << test.tileSize << ", " << test.layers << " layers");
        Jp2FixtureSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.tileSize = test.tileSize;
        spec.layers = test.layers;
        spec.bitsPerPixel = 2;
        const Bytes file = Jp2FixtureCreate(spec);
        ASSERT_FALSE(file.empty());
        const std::vector<JP2SizeClaim> sizes = JP2CodestreamSizeClaims(file.data(), file.size());
        // A second size claim would make it unclear which one the coding claim belongs to.
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes.front().tiles, test.tiles);
        const std::optional<JP2CodingClaim> claim = JP2CodestreamCodingClaim(file.data(), file.size(), sizes.front());
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->layers, test.layers);
        // Five levels of decomposition leave six resolutions, the smallest one included.
        EXPECT_EQ(claim->resolutions, 6u);
        EXPECT_EQ(claim->codeBlocks, test.codeBlocks);
        // One packet per tile, component, resolution and layer: the tiled case gives 8 * 3 * 6 * 3
        // = 432, the untiled one with five layers 90.
        EXPECT_EQ(claim->packets, test.tiles * 3 * 6 * test.layers);
        EXPECT_EQ(claim->codeBlockLayers, test.codeBlocks * test.layers);
    }
}
