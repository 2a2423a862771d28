#include "PaddedEntryFixture.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

ZipFixtureEntry PaddedEntryFixture(const QByteArray& name, const QByteArray& head, uint64_t zeros)
{
    z_stream stream{};
    // A raw deflate stream, as a ZIP entry holds it.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    QByteArray compressed;
    std::vector<Bytef> output(1 << 20);
    const std::vector<Bytef> chunk(1 << 20, 0);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(head.constData()), static_cast<uInt>(head.size()));
    const auto feed = [&](const Bytef* bytes, uInt count, int flush) {
        stream.next_in = const_cast<Bytef*>(bytes);
        stream.avail_in = count;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(output.data()),
                static_cast<qsizetype>(output.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(reinterpret_cast<const Bytef*>(head.constData()), static_cast<uInt>(head.size()), Z_NO_FLUSH);
    for (uint64_t left = zeros; left > 0;) {
        const auto count = static_cast<uInt>(std::min<uint64_t>(left, chunk.size()));
        crc = crc32(crc, chunk.data(), count);
        feed(chunk.data(), count, Z_NO_FLUSH);
        left -= count;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);

    ZipFixtureEntry entry;
    entry.name = name;
    entry.data = compressed;
    entry.raw = true;
    entry.rawSize = static_cast<uint64_t>(head.size()) + zeros;
    entry.rawCrc = static_cast<uint32_t>(crc);
    return entry;
}
