// The arguments that both metadata rewriters take, read from the front of a fuzz input.
#pragma once

#include "AbsoluteTime.h"
#include "FuzzInput.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <QByteArray>

struct MetadataParameters {
    uint16_t orientation = 1;
    std::optional<AbsoluteTime> date;
    bool sRGB = true;
    double latitude = NAN;
    double longitude = NAN;
};

// Layout: orientation (16 bits), flags (bit 0 date, bit 1 sRGB, bit 2 position), the date in
// whole seconds (signed 32 bits), latitude and longitude in millionths of a degree (signed
// 32 bits each, so out-of-range degrees come too).
inline MetadataParameters ReadMetadataParameters(FuzzInput& input)
{
    MetadataParameters parameters;
    parameters.orientation = input.u16();
    const uint8_t flags = input.byte();
    const auto seconds = static_cast<int32_t>(input.u32());
    const auto latitude = static_cast<int32_t>(input.u32());
    const auto longitude = static_cast<int32_t>(input.u32());
    if (flags & 1) {
        parameters.date = AbsoluteTime(seconds);
    }
    parameters.sRGB = flags & 2;
    if (flags & 4) {
        parameters.latitude = latitude / 1e6;
        parameters.longitude = longitude / 1e6;
    }
    return parameters;
}

inline void WriteMetadataParameters(FuzzInputWriter& writer, uint16_t orientation, std::optional<int32_t> date,
    bool sRGB, std::optional<std::pair<int32_t, int32_t>> position)
{
    writer.u16(orientation)
        .byte(uint8_t((date ? 1 : 0) | (sRGB ? 2 : 0) | (position ? 4 : 0)))
        .u32(static_cast<uint32_t>(date.value_or(0)))
        .u32(static_cast<uint32_t>(position ? position->first : 0))
        .u32(static_cast<uint32_t>(position ? position->second : 0));
}

// RewriteEXIFData or RewriteXMPData.
using MetadataRewriter = QByteArray (*)(const QByteArray& stored, uint16_t orientation,
    std::optional<AbsoluteTime> date, bool sRGB, double latitude, double longitude);

// The rewriter's arguments, then the stored item; an empty rest stands for none at all.
inline int RewriteFuzzInput(const uint8_t* data, size_t size, MetadataRewriter rewrite)
{
    FuzzInput input(data, size);
    const MetadataParameters parameters = ReadMetadataParameters(input);
    const QByteArray stored = input.remaining() == 0 ? QByteArray() : input.rest();
    rewrite(stored, parameters.orientation, parameters.date, parameters.sRGB, parameters.latitude,
        parameters.longitude);
    return 0;
}
