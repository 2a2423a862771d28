#include "JPEG2000Boxes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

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

Bytes Box(const char* type, const Bytes& contents)
{
    return Concat({BigEndian(contents.size() + 8, 4), Bytes(type, type + 4), contents});
}

const Bytes kSignature = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
const Bytes kImageHeader = Box("ihdr", Bytes(14, 0));

Bytes ColourBox(uint8_t method, uint32_t space)
{
    return Box("colr", Concat({{method, 0, 0}, BigEndian(space, 4)}));
}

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
    ASSERT_EQ(box.has_value(), test.type.has_value());
    if (box) {
        EXPECT_EQ(box->type, *test.type);
        EXPECT_EQ(box->contents, test.contents);
        EXPECT_EQ(box->end, test.end);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ReadBox,
    testing::Values(BoxCase{"Signature", kSignature, 0x6A502020, 8, 12},
        BoxCase{"FollowedByMore", Concat({kSignature, Bytes(20, 1)}), 0x6A502020, 8, 12},
        BoxCase{"ToTheEnd", Concat({BigEndian(0, 4), Bytes{'j', 'p', '2', 'c'}, Bytes(5, 0)}), 0x6A703263, 8, 13},
        BoxCase{"ExtendedLength", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(20, 8), Bytes(4, 0)}),
            0x6A703263, 16, 20},
        BoxCase{"ExtendedLengthCut", Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, Bytes(4, 0)}), std::nullopt},
        BoxCase{"ExtendedLengthBelowItsHeader",
            Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(12, 8)}), std::nullopt},
        BoxCase{"LongerThanTheData", Concat({BigEndian(13, 4), Bytes{'j', 'P', ' ', ' '}, Bytes(4, 0)}), std::nullopt},
        BoxCase{"HugeExtendedLength",
            Concat({BigEndian(1, 4), Bytes{'j', 'p', '2', 'c'}, BigEndian(UINT64_MAX, 8)}), std::nullopt},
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
                bytes.resize(bytes.size() - 1);
                return bytes;
            }(),
            std::nullopt},
        ColourCase{"BrokenBoxBeforeTheHeader",
            Concat({kSignature, BigEndian(3, 4), Bytes{'f', 'r', 'e', 'e'}, Box("jp2h", ColourBox(1, 18))}),
            std::nullopt}),
    [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

} // namespace
