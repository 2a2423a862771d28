// The stored inputs that once crashed or swamped an export, as photos of an archive: each alone
// was enough to take down an export of tens of thousands of photos.
#pragma once

#include "ArchiveFixture.h"

#include <QList>

struct HostileFixturePhoto {
    const char* name;
    ArchiveFixturePhoto photo;
    // True when the photo itself cannot be exported; otherwise it is, without the stored metadata.
    bool fails;
};

// A 150 KB headers blob: a dict whose key is a tuple nested 150,000 deep.
QByteArray HostileFixtureDeepTupleKey();
// A 202 KB source-metadata blob: a dict whose value is a list of 99,980 references to one
// number of 4,299 digits.
QByteArray HostileFixtureSharedLongNumber();
// A headers blob of 999,000 nested 1-tuples.
QByteArray HostileFixtureNestedTuples();
// A headers blob of 999,000 nested lists.
QByteArray HostileFixtureNestedLists();
// A headers blob of 1 MB of small opcodes.
QByteArray HostileFixtureSmallOpcodes();
// A 499 KB headers blob: a set of 33,330 pairs of one shared text and a number, all of one hash.
QByteArray HostileFixtureCollidingPairSet();
// A 399 KB headers blob: a dict whose 24,998 keys are such pairs.
QByteArray HostileFixtureCollidingPairDict();
// A 100 MiB source-metadata blob: a dict whose value is 100 MiB of bytes that are not UTF-8.
QByteArray HostileFixtureLongValue();

// A photo row of the benchmarks' archives, named by its pid: its backing is the pid padded to 16
// bytes, then "tail"; no JP2 entry.
ArchiveFixturePhoto HostileFixtureRow(const QByteArray& pid, qint64 timestamp = 1450000000);

// One photo for each of the above and one whose JP2 entry is the 383-byte file of headers whose
// SIZ claims 16320 x 16320 pixels in 65,025 tiles of 64 components; the others hold jp2 as their
// image. Their pids start with "hostile-".
QList<HostileFixturePhoto> HostileFixturePhotos(const QByteArray& jp2);
