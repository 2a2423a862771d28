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

QList<HostileFixturePhoto> HostileFixturePhotos(const QByteArray& jp2)
{
    const auto photo = [&jp2](const char* pid) {
        ArchiveFixturePhoto row;
        row.pid = QByteArray(pid);
        row.timestamp = 1450000000;
        row.backing = QByteArray(pid).leftJustified(16, '.') + QByteArray("tail");
        row.jp2 = jp2;
        return row;
    };
    ArchiveFixturePhoto deepKey = photo("hostile-deep-key");
    deepKey.instances[0].headers = HostileFixtureDeepTupleKey();
    ArchiveFixturePhoto longNumber = photo("hostile-long-number");
    longNumber.instances[0].sourceMetadata = HostileFixtureSharedLongNumber();
    ArchiveFixturePhoto tuples = photo("hostile-tuples");
    tuples.instances[0].headers = HostileFixtureNestedTuples();
    ArchiveFixturePhoto lists = photo("hostile-lists");
    lists.instances[0].headers = HostileFixtureNestedLists();
    ArchiveFixturePhoto opcodes = photo("hostile-opcodes");
    opcodes.instances[0].headers = HostileFixtureSmallOpcodes();
    ArchiveFixturePhoto tiles = photo("hostile-tiles");
    const std::vector<uint8_t> headers = Jp2FixtureCreateHeaders(16320, 16320, 64, 64);
    tiles.jp2 = QByteArray(reinterpret_cast<const char*>(headers.data()), static_cast<qsizetype>(headers.size()));
    return {
        {"a tuple key nested 150,000 deep", deepKey, false},
        {"99,980 references to a 4,299-digit number", longNumber, false},
        {"999,000 nested 1-tuples", tuples, false},
        {"999,000 nested lists", lists, false},
        {"1 MB of small opcodes", opcodes, false},
        {"65,025 tiles of 64 components", tiles, true},
    };
}
