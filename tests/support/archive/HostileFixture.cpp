#include "HostileFixture.h"

#include "Jp2Fixture.h"
#include "PickleFixture.h"

QByteArray HostileFixtureDeepTupleKey()
{
    return "\x80\x02})" + QByteArray(150000, '\x85') + "Ns.";
}

QByteArray HostileFixtureSharedLongNumber()
{
    // The number as protocol 2 writes it, kept in the memo, then referred to again and again.
    QByteArray number = PickleFromPython(QStringLiteral("10**4298"));
    number = number.mid(2, number.size() - 3);
    return "\x80\x02}U\x01n](" + number + QByteArray("q\x00", 2) + QByteArray("h\x00", 2).repeated(99979) + "es.";
}

QByteArray HostileFixtureNestedTuples()
{
    return "\x80\x02)" + QByteArray(999000, '\x85') + ".";
}

QByteArray HostileFixtureNestedLists()
{
    return "\x80\x02" + QByteArray(999000, ']') + QByteArray(998999, 'a') + ".";
}

QByteArray HostileFixtureSmallOpcodes()
{
    return "\x80\x02" + QByteArray("N0").repeated(500000) + "N.";
}

namespace {

// A pickled number 1 + i (2^61 - 1): all of them hash as 1.
QByteArray CollidingNumber(int i)
{
    unsigned __int128 number = 1 + static_cast<unsigned __int128>(i) * ((1ULL << 61) - 1);
    QByteArray bytes;
    for (; number != 0; number >>= 8) {
        bytes.append(static_cast<char>(number & 0xff));
    }
    if (bytes.back() & 0x80) {
        bytes.append('\0');
    }
    return "\x8a" + QByteArray(1, static_cast<char>(bytes.size())) + bytes;
}

// The text "s" kept in the memo as 0, then pairs of it and colliding numbers, each followed by after.
QByteArray CollidingPairs(int count, const QByteArray& after)
{
    QByteArray pairs = QByteArrayLiteral("\x8c\x01sq") + '\0' + '0';
    for (int i = 0; i < count; ++i) {
        pairs += QByteArrayLiteral("h\x00") + CollidingNumber(i) + "\x86" + after;
    }
    return pairs;
}

} // namespace

QByteArray HostileFixtureCollidingPairSet()
{
    return "\x80\x04\x8f(" + CollidingPairs(33330, QByteArray()) + "\x90.";
}

QByteArray HostileFixtureCollidingPairDict()
{
    return "\x80\x02}(" + CollidingPairs(24998, "N") + "u.";
}

QByteArray HostileFixtureLongValue()
{
    const qsizetype size = qsizetype(100) << 20;
    QByteArray length;
    for (int index = 0; index < 4; ++index) {
        length.append(static_cast<char>((size >> (8 * index)) & 0xff));
    }
    return "\x80\x02}(U\x04MakeU\x05"
           "CanonU\x05ValueT"
        + length + QByteArray(size, '\xff') + "u.";
}

ArchiveFixturePhoto HostileFixtureRow(const QByteArray& pid, qint64 timestamp)
{
    ArchiveFixturePhoto row;
    row.pid = pid;
    row.timestamp = timestamp;
    row.backing = pid.leftJustified(16, '.') + QByteArray("tail");
    return row;
}

QList<HostileFixturePhoto> HostileFixturePhotos(const QByteArray& jp2)
{
    // A photo of jp2 whose one instance holds the blob, if any, in headers or in source_metadata.
    const auto photo = [&jp2](const char* pid, const QByteArray& blob, bool headers = true) {
        ArchiveFixturePhoto row = HostileFixtureRow(pid);
        row.jp2 = jp2;
        if (!blob.isNull()) {
            (headers ? row.instances[0].headers : row.instances[0].sourceMetadata) = blob;
        }
        return row;
    };
    const ArchiveFixturePhoto deepKey = photo("hostile-deep-key", HostileFixtureDeepTupleKey());
    const ArchiveFixturePhoto longNumber = photo("hostile-long-number", HostileFixtureSharedLongNumber(), false);
    const ArchiveFixturePhoto tuples = photo("hostile-tuples", HostileFixtureNestedTuples());
    const ArchiveFixturePhoto lists = photo("hostile-lists", HostileFixtureNestedLists());
    const ArchiveFixturePhoto opcodes = photo("hostile-opcodes", HostileFixtureSmallOpcodes());
    const ArchiveFixturePhoto pairSet = photo("hostile-pair-set", HostileFixtureCollidingPairSet());
    const ArchiveFixturePhoto pairDict = photo("hostile-pair-dict", HostileFixtureCollidingPairDict());
    const ArchiveFixturePhoto longValue = photo("hostile-long-value", HostileFixtureLongValue(), false);
    ArchiveFixturePhoto tiles = photo("hostile-tiles", QByteArray());
    const std::vector<uint8_t> headers = Jp2FixtureCreateHeaders(16320, 16320, 64, 64);
    tiles.jp2 = QByteArray(reinterpret_cast<const char*>(headers.data()), static_cast<qsizetype>(headers.size()));
    return {
        {"a tuple key nested 150,000 deep", deepKey, false},
        {"99,980 references to a 4,299-digit number", longNumber, false},
        {"999,000 nested 1-tuples", tuples, false},
        {"999,000 nested lists", lists, false},
        {"1 MB of small opcodes", opcodes, false},
        {"33,330 pairs of one hash in a set", pairSet, false},
        {"24,998 pair keys of one hash", pairDict, false},
        {"a 100 MiB value that is not UTF-8", longValue, false},
        {"65,025 tiles of 64 components", tiles, true},
    };
}
