/*
 * Writes small or very large archives through minizip and then makes unusual variants by editing a
 * copy of their bytes. WriteZipFile passes the entries to WriteEntry one by one, closes the writer
 * and, where the entry count calls for it, has AddZip64EndRecords rework the tail of the finished
 * file; ZipFileBytes does the same in a temporary folder and reads the result back. The editing
 * functions work on fixed field offsets within the ZIP headers, mostly found by a search for
 * signature and name, and use the two little-endian helpers for the fields. They return an empty
 * array when a header they look for is missing.
 */
#include "ZipFixture.h"

#include "UniqueHandle.h"

#include <QFile>
#include <QTemporaryDir>

#include <minizip/zip.h>
#include <zlib.h>

#include <memory>

namespace {

// Closes without a comment, passing over the result: a finished archive is closed by its
// writer itself, which checks it.
void CloseZipWriter(zipFile file) noexcept
{
    zipClose(file, nullptr);
}
using ZipWriter = UniqueHandle<void, CloseZipWriter>;

bool WriteEntry(zipFile file, const ZipFixtureEntry& entry)
{
    zip_fileinfo info{};
    // Method 0 means stored. A raw entry with deflate set is still recorded as deflated, so its
    // data must already be a deflate stream if a reader is to unpack it.
    const int method = entry.deflate ? Z_DEFLATED : 0;
    const int level = entry.deflate ? Z_DEFAULT_COMPRESSION : 0;
    if (zipOpenNewFileInZip2_64(file, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
            entry.raw ? 1 : 0, entry.zip64 ? 1 : 0)
        != ZIP_OK) {
        return false;
    }
    bool written = true;
    // The writer takes at most an unsigned int per call.
    constexpr qsizetype kChunk = 1 << 20;
    // Data of 2621440 bytes goes out as 1048576, 1048576 and 524288. Empty data skips the loop,
    // and the entry is still closed with a size of zero.
    for (qsizetype offset = 0; written && offset < entry.data.size(); offset += kChunk) {
        const qsizetype length = std::min(kChunk, entry.data.size() - offset);
        written = zipWriteInFileInZip(file, entry.data.constData() + offset, static_cast<unsigned>(length)) == ZIP_OK;
    }
    // The entry is closed even after a failed write, so both results count. For a raw entry
    // minizip sees just the compressed bytes, so the uncompressed size and checksum have to be
    // handed to it here.
    const int closed = entry.raw ? zipCloseFileInZipRaw64(file, entry.rawSize, entry.rawCrc) : zipCloseFileInZip(file);
    return written && closed == ZIP_OK;
}

// Appends the lowest count bytes of value, lowest first, and drops the rest: 0x06064b50 with a
// count of 4 becomes 50 4b 06 06, which is "PK\x06\x06". The count may be 8 at most, or the shift
// would exceed the type.
void PutLittleEndian(QByteArray& bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Builds the value from the last byte down to the first, so that 34 12 gives 0x1234. The cast to
// unsigned char keeps bytes from 0x80 on from being sign-extended over the higher bits. The caller
// sees to it that the bytes lie within the array.
uint64_t GetLittleEndian(const QByteArray& bytes, qsizetype at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// minizip's writer records only an overflowed 0xffff when the central directory lies below
// 4 GiB: put the Zip64 end record and its locator in front of the plain end record.
bool AddZip64EndRecords(const QString& path, uint64_t count)
{
    constexpr qsizetype kEndRecordSize = 22; // written without a comment
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() < kEndRecordSize || !file.seek(file.size() - kEndRecordSize)) {
        return false;
    }
    const qint64 endPosition = file.pos();
    const QByteArray end = file.read(kEndRecordSize);
    if (!end.startsWith("PK\x05\x06")) {
        return false;
    }
    // The Zip64 locator takes 20 bytes and stands directly before the plain end record. When it is
    // found, minizip has written the Zip64 records itself and a second set must not be added.
    if (endPosition >= 20 && file.seek(endPosition - 20) && file.read(4) == "PK\x06\x07") {
        return true; // already there
    }
    const uint64_t directorySize = GetLittleEndian(end, 12, 4);
    const uint64_t directoryOffset = GetLittleEndian(end, 16, 4);
    QByteArray records;
    PutLittleEndian(records, 0x06064b50, 4);
    // The field leaves out the signature and itself: the record has 56 bytes, less 4 and 8.
    PutLittleEndian(records, 44, 8); // size of the rest of the record
    PutLittleEndian(records, 45, 2); // made by
    PutLittleEndian(records, 45, 2); // needed
    PutLittleEndian(records, 0, 4);  // this disk
    PutLittleEndian(records, 0, 4);  // disk of the central directory
    // The count appears twice, once for the entries on this disk and once for the whole archive.
    PutLittleEndian(records, count, 8);
    PutLittleEndian(records, count, 8);
    PutLittleEndian(records, directorySize, 8);
    PutLittleEndian(records, directoryOffset, 8);
    PutLittleEndian(records, 0x07064b50, 4);
    PutLittleEndian(records, 0, 4); // disk of the Zip64 end record
    // The Zip64 end record starts where the plain one stood, so the old position is the offset the
    // locator needs.
    PutLittleEndian(records, static_cast<uint64_t>(endPosition), 8);
    PutLittleEndian(records, 1, 4); // disks
    // Overwrites the old end record with 56 + 20 new bytes and puts it back unchanged behind them.
    // Its count of 0xffff is what sends a reader on to the Zip64 records.
    return file.seek(endPosition) && file.write(records + end) == records.size() + end.size();
}

} // namespace

bool WriteZipFile(const QString& path, const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int append = APPEND_STATUS_CREATE;
    if (options.leadingGap > 0) {
        QFile gap(path);
        // Growing an empty file with resize makes the hole. The file has to exist with its full
        // gap before minizip opens it, because the append mode below makes it start behind what is
        // there.
        if (!gap.open(QIODevice::WriteOnly | QIODevice::Truncate) || !gap.resize(options.leadingGap)) {
            return false;
        }
        gap.close();
        append = APPEND_STATUS_CREATEAFTER;
    }
    ZipWriter writer(zipOpen64(nativePath.constData(), append));
    if (!writer) {
        return false;
    }
    for (const ZipFixtureEntry& entry : entries) {
        if (!WriteEntry(writer.get(), entry)) {
            return false;
        }
    }
    // Released first, so that the handle does not close the writer a second time, and closed here
    // because the end of the archive is written at this point and may fail.
    if (zipClose(writer.release(), nullptr) != ZIP_OK) {
        return false;
    }
    constexpr qsizetype kPlainCountLimit = 0xffff;
    // A count of 65534 still fits the plain field, while 65535 is itself the overflow mark 0xffff
    // and needs the Zip64 records. They can be added only now that the end record is in the file.
    return entries.size() < kPlainCountLimit || options.overflowedCount || AddZip64EndRecords(path, entries.size());
}

QByteArray ZipFileBytes(const QList<ZipFixtureEntry>& entries, const ZipFixtureOptions& options)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("archive.zip"));
    if (!folder.isValid() || !WriteZipFile(path, entries, options)) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rebuilds the central directory header by header, with the sizes moved to a Zip64 extra field.
// Local headers keep their length and are edited in place, so the offsets that lead to them stay
// valid.
QByteArray WithZip64Sizes(const QByteArray& archive)
{
    constexpr qsizetype kEndRecordSize = 22;
    constexpr qsizetype kCentralHeaderSize = 46;
    constexpr uint16_t kDataDescriptorFlag = 0x0008;
    if (archive.size() < kEndRecordSize) {
        return {};
    }
    QByteArray result = archive;
    const qsizetype end = archive.size() - kEndRecordSize;
    const qsizetype directory = static_cast<qsizetype>(GetLittleEndian(archive, end + 16, 4));
    QByteArray rebuilt;
    for (qsizetype at = directory; at < end && archive.mid(at, 4) == "PK\x01\x02";) {
        const qsizetype nameLength = static_cast<qsizetype>(GetLittleEndian(archive, at + 28, 2));
        const qsizetype extraLength = static_cast<qsizetype>(GetLittleEndian(archive, at + 30, 2));
        const qsizetype commentLength = static_cast<qsizetype>(GetLittleEndian(archive, at + 32, 2));
        const uint64_t flags = GetLittleEndian(archive, at + 8, 2) | kDataDescriptorFlag;
        const uint64_t compressed = GetLittleEndian(archive, at + 20, 4);
        const uint64_t uncompressed = GetLittleEndian(archive, at + 24, 4);
        const qsizetype local = static_cast<qsizetype>(GetLittleEndian(archive, at + 42, 4));
        QByteArray header = archive.mid(at, kCentralHeaderSize);
        header.replace(8, 2, QByteArray().append(char(flags & 0xff)).append(char(flags >> 8)));
        // Covers both 32-bit size fields, at 20 and 24. All bits set means that the real value
        // stands in the Zip64 extra field.
        header.replace(20, 8, QByteArray(8, '\xff'));
        QByteArray zip64;
        PutLittleEndian(zip64, 0x0001, 2);
        // The length of the two sizes that follow. Their order is fixed, uncompressed before
        // compressed, the reverse of the order in the header.
        PutLittleEndian(zip64, 16, 2);
        PutLittleEndian(zip64, uncompressed, 8);
        PutLittleEndian(zip64, compressed, 8);
        const QByteArray extra = zip64 + archive.mid(at + kCentralHeaderSize + nameLength, extraLength);
        QByteArray length;
        PutLittleEndian(length, static_cast<uint64_t>(extra.size()), 2);
        header.replace(30, 2, length);
        rebuilt += header + archive.mid(at + kCentralHeaderSize, nameLength) + extra
            + archive.mid(at + kCentralHeaderSize + nameLength + extraLength, commentLength);
        // The mark is bit 3 and so lies in the low byte; the high byte of the local flags is left
        // alone.
        result[local + 6] = static_cast<char>(flags & 0xff);
        // Steps by the old lengths, since the walk reads the unchanged input. In the rebuilt
        // directory each header is 20 bytes longer.
        at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    QByteArray endRecord = archive.mid(end);
    QByteArray size;
    PutLittleEndian(size, static_cast<uint64_t>(rebuilt.size()), 4);
    // The directory grew, so its size is renewed; it still starts at the same place, so its offset
    // is kept.
    endRecord.replace(12, 4, size);
    return result.left(directory) + rebuilt + endRecord;
}

qsizetype ZipLocalHeaderOffset(const QByteArray& archive, const QByteArray& name)
{
    constexpr qsizetype kNameOffset = 30; // fixed part of a local header
    for (qsizetype at = archive.indexOf("PK\x03\x04"); at >= 0; at = archive.indexOf("PK\x03\x04", at + 1)) {
        if (at + kNameOffset > archive.size()) {
            break;
        }
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(archive[at + i]); };
        const qsizetype nameLength = byte(26) | (byte(27) << 8);
        // The signature bytes can also turn up inside an entry's data, so a hit counts only if the
        // length and the bytes of the name agree too.
        if (nameLength == name.size() && archive.mid(at + kNameOffset, nameLength) == name) {
            return at;
        }
    }
    return -1;
}

uint32_t ZipChecksum(const QByteArray& data)
{
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

qsizetype ZipCentralHeaderOffset(const QByteArray& archive, const QByteArray& name)
{
    constexpr qsizetype kNameOffset = 46; // fixed part of a central header
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 1)) {
        const qsizetype nameLength = static_cast<qsizetype>(GetLittleEndian(archive, at + 28, 2));
        if (nameLength == name.size() && archive.mid(at + kNameOffset, nameLength) == name) {
            return at;
        }
    }
    return -1;
}

QByteArray WithEntryLeadingTo(QByteArray archive, const QByteArray& name, const QByteArray& other)
{
    const qsizetype central = ZipCentralHeaderOffset(archive, name);
    const qsizetype local = ZipLocalHeaderOffset(archive, other);
    if (central < 0 || local < 0) {
        return {};
    }
    QByteArray offset;
    PutLittleEndian(offset, static_cast<uint64_t>(local), 4);
    // Field 42 of a central header holds the offset of the local header. Just this field changes,
    // so the two headers a reader then meets carry different names if name and other differ.
    archive.replace(central + 42, 4, offset);
    return archive;
}

QByteArray WithFlippedDataBit(QByteArray archive, const QByteArray& name)
{
    const qsizetype local = ZipLocalHeaderOffset(archive, name);
    if (local < 0) {
        return {};
    }
    // The data follows the 30 fixed bytes, the name and the extra field. With a header at 0, a
    // name of 5 bytes, no extra field and 10 bytes of data, it starts at 35 and the byte at 40 is
    // changed.
    const qsizetype data = local + 30 + static_cast<qsizetype>(GetLittleEndian(archive, local + 26, 2))
        + static_cast<qsizetype>(GetLittleEndian(archive, local + 28, 2));
    const qsizetype size = static_cast<qsizetype>(GetLittleEndian(archive, local + 18, 4));
    if (size == 0) {
        return {};
    }
    archive[data + size / 2] = static_cast<char>(archive[data + size / 2] ^ 0x10);
    return archive;
}

QByteArray WithFlags(QByteArray archive, const QByteArray& name, uint16_t flags)
{
    const qsizetype central = ZipCentralHeaderOffset(archive, name);
    const qsizetype local = ZipLocalHeaderOffset(archive, name);
    if (central < 0 || local < 0) {
        return {};
    }
    QByteArray field;
    // Flags are only added, so those already set survive: 0x0002 with 0x0001 gives 0x0003. The
    // field lies at 8 in the central header but at 6 in the local one.
    PutLittleEndian(field, GetLittleEndian(archive, central + 8, 2) | flags, 2);
    archive.replace(central + 8, 2, field);
    field.clear();
    PutLittleEndian(field, GetLittleEndian(archive, local + 6, 2) | flags, 2);
    archive.replace(local + 6, 2, field);
    return archive;
}
