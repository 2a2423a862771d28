// ZIP files written by the tests themselves, through minizip's own writer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

struct ZipFixtureEntry {
    // The name's bytes exactly as they are stored: backslashes, leading slashes and bytes
    // that are no UTF-8 stay as given. A name ending in "/" makes a directory entry.
    QByteArray name;
    QByteArray data = {};
    bool deflate = true; // deflated, or stored as it is
    bool zip64 = false;  // with Zip64 extra fields in its headers
    // A raw entry takes data as its compressed bytes unchanged and records rawSize and rawCrc
    // as its size and checksum: this is how damaged deflate streams and wrong checksums are made.
    bool raw = false;
    uint64_t rawSize = 0;
    uint32_t rawCrc = 0;
};

struct ZipFixtureOptions {
    // Bytes before the archive that hold nothing (a hole in a sparse file), so that every
    // offset inside the archive lies beyond them: a ZIP file over 4 GiB costs no disk space.
    int64_t leadingGap = 0;
    // From 65535 entries on, the count is recorded in Zip64 end records as a conforming writer
    // does; with this set, only as 0xffff in the plain end record, as minizip's own writer and
    // other old writers leave it.
    bool overflowedCount = false;
};

// Writes the entries in order into a new file; false when minizip refuses any step.
bool WriteZipFile(const QString& path, const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options = {});

// The bytes of the same archive; empty when it could not be written.
QByteArray ZipFileBytes(const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options = {});

// The same archive as writers leave it that record every entry's sizes in Zip64 extra
// fields (and use data descriptors, so that the local headers need not repeat them). The
// archive must have no Zip64 end records.
QByteArray WithZip64Sizes(const QByteArray& archive);

// Offset of the local header of the first entry stored under name, or -1.
qsizetype ZipLocalHeaderOffset(const QByteArray& archive, const QByteArray& name);

// Offset of the central header of the first entry stored under name, or -1.
qsizetype ZipCentralHeaderOffset(const QByteArray& archive, const QByteArray& name);

// The archive with the central header of name leading to the local header of other (empty
// when either is missing).
QByteArray WithEntryLeadingTo(QByteArray archive, const QByteArray& name, const QByteArray& other);

// The archive with one bit flipped in the middle of the compressed bytes of name, which the
// local header must size (empty when it cannot be found or has none).
QByteArray WithFlippedDataBit(QByteArray archive, const QByteArray& name);

// The archive with flags added to the general-purpose flags of both headers of name.
QByteArray WithFlags(QByteArray archive, const QByteArray& name, uint16_t flags);

// The checksum that a stored entry of these bytes records.
uint32_t ZipChecksum(const QByteArray& data);
