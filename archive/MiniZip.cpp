#include "MiniZip.h"

#include "Logging.h"
#include "UniqueHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <minizip/unzip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

using UnzHandle = UniqueHandle<void, unzClose>;
// The archive's current entry, open until the owner goes.
using OpenEntry = UniqueHandle<void, unzCloseCurrentFile>;
using FileHandle = UniqueHandle<FILE, fclose>;

constexpr uint64_t kZip64Marker = 0xffffffff; // a 32-bit field whose value is in the Zip64 extra field
constexpr uint64_t kOverflowedCount = 0xffff; // an entry count that may have overflowed 16 bits
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint64_t kZip64ExtraId = 0x0001;
constexpr unsigned kEncryptedFlag = 1;
// Deflate cannot give more than about 1032 bytes for each byte of its stream.
constexpr uint64_t kMaximumInflation = 1032;

uint64_t LittleEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// What tells one state of a file from another: a file rewritten in place keeps its path and
// maybe its length, but not its times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& status)
    {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    bool operator==(const FileIdentity& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified)
            && same(changed, other.changed);
    }
};

// What one walk from the first entry found, and of which state of the file.
struct Entry {
    std::optional<QString> name;
    unz64_file_pos position;
    uint64_t size; // uncompressed, as the central header states it
};
struct EntryIndex {
    std::vector<Entry> entries;           // every entry the walk opened, in order
    QHash<QString, size_t> firstFiles;    // the first file entry of each name
    int result = UNZ_END_OF_LIST_OF_FILE; // how the walk ended
    FileIdentity identity;
};

} // namespace

// What a reader keeps between operations: where its archive is, and the index of its entries.
struct MiniZipState {
    QString path;    // the archive's file, when it was opened by path
    QByteArray data; // else its bytes
    bool skipInvisible = false;

    std::mutex mutex; // over index: operations of several threads may renew it
    std::shared_ptr<const EntryIndex> index;
};

namespace {

// One operation's hold on the archive: its file open (for the time of the operation alone,
// so that a reader costs no file descriptor between operations), minizip's handle over it,
// and the I/O under minizip for both forms of archive.
//
// It also makes up for what this minizip does not read on 64-bit systems: the Zip64 extra
// field of a central header, so that an entry past 4 GiB keeps the marker offset 0xffffffff
// and a size recorded there its marker. While minizip walks, the I/O notes where it reads each
// central header; the scan then reads that header itself and, while minizip opens and reads
// the entry, maps minizip's seeks from the marker offset to the real one and ends the entry
// at its real size.
struct ZipSession {
    QByteArray data;    // the archive's bytes when it was opened from memory
    int64_t offset = 0; // read position in data
    FileHandle stream;  // the archive's file when it was opened by path
    FileIdentity identity;

    bool recordingHeader = false;
    std::optional<uint64_t> headerPosition; // of the current entry's central header
    bool recordingLocalHeader = false;
    std::optional<uint64_t> localHeaderPosition; // of the current entry's local header
    bool entryView = false;                      // minizip is working on the current entry's data
    std::optional<uint64_t> realLocalOffset;     // where the central header holds markers
    std::optional<uint64_t> realSize;
    std::optional<uint64_t> realCompressedSize;

    UnzHandle file; // last, so that it is closed before the bytes or the stream go

    uint64_t length() const
    {
        return stream ? static_cast<uint64_t>(identity.size) : static_cast<uint64_t>(data.size());
    }

    // The archive as it is now, or null with minizip's code for the failure in error.
    static std::unique_ptr<ZipSession> Start(const MiniZipState& state, int& error)
    {
        // The callbacks reach the session through its address, which stays put.
        auto session = std::make_unique<ZipSession>();
        if (state.path.isNull()) {
            session->data = state.data;
        } else {
            session->stream.reset(fopen(QFile::encodeName(state.path).constData(), "rb"));
            struct stat status;
            if (!session->stream || fstat(fileno(session->stream.get()), &status) != 0) {
                error = UNZ_ERRNO;
                return nullptr;
            }
            session->identity = FileIdentity::Of(status);
        }
        zlib_filefunc64_def table = session->functions();
        session->file.reset(unzOpen2_64(nullptr, &table));
        if (!session->file) {
            error = UNZ_BADZIPFILE;
            return nullptr;
        }
        return session;
    }

    // The stream, when there is one, was opened before minizip asks for it.
    static voidpf Open(voidpf opaque, const void*, int) { return opaque; }

    static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size)
    {
        ZipSession& session = *static_cast<ZipSession*>(opaque);
        uLong count = 0;
        if (session.stream) {
            count = static_cast<uLong>(fread(buffer, 1, size, session.stream.get()));
        } else if (session.offset >= 0 && static_cast<uint64_t>(session.offset) < session.length()) {
            count = static_cast<uLong>(
                std::min<uint64_t>(size, session.length() - static_cast<uint64_t>(session.offset)));
            memcpy(buffer, session.data.constData() + session.offset, count);
            session.offset += static_cast<int64_t>(count);
        }
        // Without the real size minizip reads ahead past an entry's end. The entry was found
        // to lie inside the archive before its first read, and the scan stops at its real
        // size, so what would lie beyond the archive may as well be zeros.
        if (session.entryView && session.realSize && count < size) {
            memset(static_cast<char*>(buffer) + count, 0, size - count);
            count = size;
        }
        return count;
    }

    static ZPOS64_T Tell(voidpf opaque, voidpf)
    {
        const ZipSession& session = *static_cast<ZipSession*>(opaque);
        uint64_t position = session.stream ? static_cast<uint64_t>(ftello(session.stream.get()))
                                           : static_cast<uint64_t>(session.offset);
        if (session.entryView && session.realLocalOffset && position >= *session.realLocalOffset) {
            position = position - *session.realLocalOffset + kZip64Marker;
        }
        return position;
    }

    static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
    {
        ZipSession& session = *static_cast<ZipSession*>(opaque);
        if (origin == ZLIB_FILEFUNC_SEEK_SET) {
            if (session.recordingHeader && !session.headerPosition) {
                session.headerPosition = offset;
            }
            if (session.entryView && session.realLocalOffset && offset >= kZip64Marker) {
                offset = offset - kZip64Marker + *session.realLocalOffset;
            }
            // Opening an entry begins with a seek to its local header.
            if (session.recordingLocalHeader && !session.localHeaderPosition) {
                session.localHeaderPosition = offset;
            }
        }
        if (session.stream) {
            const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
                : origin == ZLIB_FILEFUNC_SEEK_CUR              ? SEEK_CUR
                                                                : SEEK_END;
            return fseeko(session.stream.get(), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
        }
        // Unsigned sums wrap instead of overflowing; a negative result shows as negative.
        uint64_t position = static_cast<uint64_t>(session.offset);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            position = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            position += offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            position = session.length() + offset;
            break;
        default:
            break;
        }
        session.offset = static_cast<int64_t>(position);
        return (session.offset < 0 || static_cast<uint64_t>(session.offset) > session.length()) ? -1 : 0;
    }

    // The bytes belong to the reader; the file closes here.
    static int Close(voidpf opaque, voidpf)
    {
        static_cast<ZipSession*>(opaque)->stream.reset();
        return 0;
    }

    static int Error(voidpf opaque, voidpf)
    {
        const ZipSession& session = *static_cast<ZipSession*>(opaque);
        return session.stream ? ferror(session.stream.get()) : 0;
    }

    zlib_filefunc64_def functions()
    {
        zlib_filefunc64_def table{};
        table.zopen64_file = &Open;
        table.zread_file = &Read;
        table.zwrite_file = nullptr; // read-only
        table.ztell64_file = &Tell;
        table.zseek64_file = &Seek;
        table.zclose_file = &Close;
        table.zerror_file = &Error;
        table.opaque = this;
        return table;
    }

    // Reads bytes at an absolute position; harmless to minizip, which seeks before it reads.
    bool readAt(uint64_t position, unsigned char* buffer, size_t size)
    {
        if (position > length() || size > length() - position) {
            return false;
        }
        if (stream) {
            return fseeko(stream.get(), static_cast<off_t>(position), SEEK_SET) == 0
                && fread(buffer, 1, size, stream.get()) == size;
        }
        memcpy(buffer, data.constData() + position, size);
        return true;
    }

    // The real values behind the Zip64 markers of the central header minizip just read.
    void takeZip64Values()
    {
        realLocalOffset.reset();
        realSize.reset();
        realCompressedSize.reset();
        unsigned char header[kCentralHeaderSize];
        if (!MisreadsZip64Extra() || !headerPosition || !readAt(*headerPosition, header, sizeof header)
            || LittleEndian(header, 4) != kCentralHeaderSignature) {
            return;
        }
        const bool sizeMarked = LittleEndian(header + 24, 4) == kZip64Marker;
        const bool compressedMarked = LittleEndian(header + 20, 4) == kZip64Marker;
        const bool offsetMarked = LittleEndian(header + 42, 4) == kZip64Marker;
        if (!sizeMarked && !compressedMarked && !offsetMarked) {
            return;
        }
        std::vector<unsigned char> extra(LittleEndian(header + 30, 2));
        if (extra.empty()) {
            return; // no extra field, so no Zip64 values (and no buffer to read into)
        }
        if (!readAt(*headerPosition + sizeof header + LittleEndian(header + 28, 2), extra.data(), extra.size())) {
            return;
        }
        for (size_t at = 0; at + 4 <= extra.size();) {
            const size_t end = std::min<size_t>(extra.size(), at + 4 + LittleEndian(&extra[at + 2], 2));
            if (LittleEndian(&extra[at], 2) == kZip64ExtraId) {
                // The values stand in this order, each only when its field is marked.
                size_t field = at + 4;
                const auto take = [&](bool marked) -> std::optional<uint64_t> {
                    if (!marked || field + 8 > end) {
                        return std::nullopt;
                    }
                    field += 8;
                    return LittleEndian(&extra[field - 8], 8);
                };
                realSize = take(sizeMarked);
                realCompressedSize = take(compressedMarked);
                realLocalOffset = take(offsetMarked);
                return;
            }
            at = end;
        }
    }

    // Whether this minizip leaves the Zip64 markers in place: asked once, of a small archive
    // whose one entry has its size in the Zip64 extra field.
    static bool MisreadsZip64Extra()
    {
        static const bool misreads = [] {
            static const unsigned char kProbe[] = {// local header of "a", stored, 3 bytes "abc"
                0x50, 0x4b, 0x03, 0x04, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc2, 0x41, 0x24,
                0x35, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'a', 'a', 'b', 'c',
                // central header: the size marked, and 3 in the Zip64 extra field
                0x50, 0x4b, 0x01, 0x02, 0x2d, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc2,
                0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x0c, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', 0x01, 0x00, 0x08, 0x00,
                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                // end of central directory: one entry, 59 bytes at 34
                0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x3b, 0x00, 0x00, 0x00, 0x22,
                0x00, 0x00, 0x00, 0x00, 0x00};
            ZipSession probe;
            probe.data = QByteArray::fromRawData(reinterpret_cast<const char*>(kProbe), sizeof kProbe);
            zlib_filefunc64_def table = probe.functions();
            probe.file.reset(unzOpen2_64(nullptr, &table));
            unz_file_info64 info{};
            return probe.file && unzGoToFirstFile(probe.file.get()) == UNZ_OK
                && unzGetCurrentFileInfo64(probe.file.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
                && info.uncompressed_size == kZip64Marker;
        }();
        return misreads;
    }

    // A minizip call that moves to another central header.
    template <typename Move>
    int moveTo(Move&& move)
    {
        headerPosition.reset();
        recordingHeader = true;
        const int result = move(file.get());
        recordingHeader = false;
        takeZip64Values();
        return result;
    }

    // A minizip call on the current entry's local header or data.
    template <typename Call>
    int inEntry(Call&& call)
    {
        entryView = true;
        const int result = call();
        entryView = false;
        return result;
    }

    // Opens the current entry, noting where its local header is.
    int openCurrentEntry()
    {
        localHeaderPosition.reset();
        recordingLocalHeader = true;
        const int result = inEntry([&] { return unzOpenCurrentFile(file.get()); });
        recordingLocalHeader = false;
        return result;
    }
};

} // namespace

namespace {

// The normalised name of an entry: backslashes become slashes and the bytes end at the first
// NUL; none when the rest is no valid UTF-8.
std::optional<QString> EntryName(QByteArray bytes)
{
    bytes.replace('\\', '/');
    const qsizetype terminator = bytes.indexOf('\0');
    if (terminator >= 0) {
        bytes.truncate(terminator);
    }
    // A leading byte-order mark is part of the name: Qt's decoder would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString name = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return name.isNull() ? QStringLiteral("") : name;
}

bool IsDirectoryEntry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

bool IsInvisibleEntry(const QString& name)
{
    const QStringList components = name.split(QLatin1Char('/'));
    return std::any_of(components.begin(), components.end(),
        [](const QString& component) { return component.startsWith(QLatin1Char('.')); });
}

bool HasParentComponent(const QString& name)
{
    return name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// True when some path between folder (exclusive) and target (inclusive) exists as a symbolic
// link: writing there could land outside the folder.
bool PassesThroughLink(const QString& folder, const QString& target)
{
    for (QString path = target; path.size() > folder.size();) {
        struct stat status;
        if (lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return true;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return false;
}

bool CreateDirectories(const QString& path, std::error_code& error)
{
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    return !error;
}

enum class Visit { Next, Stop };

// Walks the entries from the first one, whatever an earlier walk left current; each entry is
// open while visit runs (visit may close it). Gives UNZ_END_OF_LIST_OF_FILE at the normal end,
// UNZ_OK when visit stopped, or minizip's error code.
template <typename Visitor>
int WalkEntries(ZipSession& session, Visitor&& visit)
{
    unzFile file = session.file.get();
    uint64_t scanned = 0;
    int result = session.moveTo(&unzGoToFirstFile);
    while (result == UNZ_OK) {
        result = session.openCurrentEntry();
        if (result != UNZ_OK) {
            break;
        }
        OpenEntry entry(file);
        unz_file_info64 info{};
        result = unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            break;
        }
        std::vector<char> buffer(info.size_filename + 1, '\0');
        unzGetCurrentFileInfo64(file, nullptr, buffer.data(), info.size_filename, nullptr, 0, nullptr, 0);
        const Visit next = visit(EntryName(QByteArray(buffer.data(), static_cast<qsizetype>(info.size_filename))), info,
            entry);
        entry.reset();
        if (next == Visit::Stop) {
            return UNZ_OK;
        }
        ++scanned;
        result = session.moveTo(&unzGoToNextFile);
    }
    // A count of 0xffff may have overflowed, so minizip walks on until the next header is no
    // header: after that many entries, that is the end.
    unz_global_info64 global{};
    if (result == UNZ_BADZIPFILE && scanned >= kOverflowedCount && unzGetGlobalInfo64(file, &global) == UNZ_OK
        && global.number_entry == kOverflowedCount) {
        result = UNZ_END_OF_LIST_OF_FILE;
    }
    return result;
}

// The walk's end as every operation reports it: an error code is logged, each time.
int LoggedEnd(int result)
{
    if (result != UNZ_END_OF_LIST_OF_FILE && result != UNZ_OK) {
        LOG_ERROR("MiniZip returned error %i", result);
    }
    return result;
}

// The archive for one operation, or null after its line.
std::unique_ptr<ZipSession> OpenSession(const MiniZipState& state)
{
    int error = UNZ_OK;
    std::unique_ptr<ZipSession> session = ZipSession::Start(state, error);
    if (!session) {
        LoggedEnd(error);
    }
    return session;
}

// The index of the entries of the file as the session sees it: the one kept while the file is
// the one it was made of, else made by a new walk and kept. Finding an entry then costs the
// same wherever it stands, and gives what a walk would give: the first file entry of the name
// among those before the walk's end, else the walk's end.
std::shared_ptr<const EntryIndex> EntryIndexOf(MiniZipState& state, ZipSession& session)
{
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (state.index && state.index->identity == session.identity) {
            return state.index;
        }
    }
    auto index = std::make_shared<EntryIndex>();
    index->identity = session.identity;
    index->result = WalkEntries(session,
        [&](const std::optional<QString>& name, const unz_file_info64& info, OpenEntry&) {
        unz64_file_pos position{};
        unzGetFilePos64(session.file.get(), &position);
        if (name && !IsDirectoryEntry(*name) && !index->firstFiles.contains(*name)) {
            index->firstFiles.insert(*name, index->entries.size());
        }
        index->entries.push_back({name, position, session.realSize.value_or(info.uncompressed_size)});
        return Visit::Next;
    });
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.index = index;
    return index;
}

// The kept index while the file is the one it was made of, looked at without opening it; null
// when it changed or cannot be looked at. Bytes in memory never change.
std::shared_ptr<const EntryIndex> KeptIndex(MiniZipState& state)
{
    std::shared_ptr<const EntryIndex> index;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        index = state.index;
    }
    if (!index || state.path.isNull()) {
        return index;
    }
    struct stat status;
    if (stat(QFile::encodeName(state.path).constData(), &status) != 0
        || !(FileIdentity::Of(status) == index->identity)) {
        return nullptr;
    }
    return index;
}

// How the open entry is to be read.
struct EntryReading {
    uint64_t size;     // what it must yield
    uint32_t checksum; // of those bytes
    bool ownChecksum;  // minizip knows another size, so it checks nothing
};

// Whether the open entry, found in the central directory under name, can be read as it
// stands; nullopt after its line when not. Its local header must bear the same name, or the
// central header leads to another entry's data; its data must lie inside the archive and be
// able to yield the size it states, or the read ends short.
std::optional<EntryReading> CheckCurrentEntry(ZipSession& session, const QString& name)
{
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(session.file.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
        return std::nullopt;
    }
    // Without its password minizip would hand out the encrypted bytes as they are.
    if (info.flag & kEncryptedFlag) {
        LOG_ERROR("Failed reading encrypted \"%@\" from ZIP archive", name);
        return std::nullopt;
    }
    unsigned char local[kLocalHeaderSize];
    const uint64_t header = session.localHeaderPosition.value_or(0);
    if (!session.localHeaderPosition || !session.readAt(header, local, sizeof local)
        || LittleEndian(local, 4) != kLocalHeaderSignature) {
        LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
        return std::nullopt;
    }
    const uint64_t nameLength = LittleEndian(local + 26, 2);
    QByteArray localName(static_cast<qsizetype>(nameLength), Qt::Uninitialized);
    const uint64_t data = header + sizeof local + nameLength + LittleEndian(local + 28, 2);
    const uint64_t size = session.realSize.value_or(info.uncompressed_size);
    const uint64_t compressed = session.realCompressedSize.value_or(info.compressed_size);
    const bool inside = data <= session.length() && compressed <= session.length() - data;
    const bool yields = info.compression_method == 0 ? size <= compressed
        : info.compression_method == Z_DEFLATED      ? size <= compressed * kMaximumInflation + kMaximumInflation
                                                     : true;
    if (!session.readAt(header + sizeof local, reinterpret_cast<unsigned char*>(localName.data()),
            static_cast<size_t>(nameLength))
        || EntryName(localName) != name || !inside || !yields) {
        LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
        return std::nullopt;
    }
    return EntryReading{size, static_cast<uint32_t>(info.crc), session.realSize.has_value()};
}

// Copies the open entry into sink, a callable taking (bytes, count) that gives false when it
// cannot take them, and closes the entry. Only the stated size, whole and with its checksum,
// is a complete read.
template <typename Sink>
bool CopyCurrentEntry(ZipSession& session, OpenEntry& entry, const EntryReading& reading, const QString& name,
    Sink&& sink)
{
    unzFile file = session.file.get();
    uLong checksum = crc32(0, nullptr, 0);
    uint64_t written = 0;
    char buffer[16384];
    while (written < reading.size) {
        const auto request = static_cast<unsigned>(std::min<uint64_t>(sizeof buffer, reading.size - written));
        const int count = session.inEntry([&] { return unzReadCurrentFile(file, buffer, request); });
        if (count <= 0) {
            LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
            return false;
        }
        if (!sink(buffer, static_cast<size_t>(count))) {
            LOG_ERROR("Failed writing \"%@\" from ZIP archive", name);
            return false;
        }
        if (reading.ownChecksum) {
            checksum = crc32(checksum, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(count));
        }
        written += static_cast<uint64_t>(count);
    }
    // Closing compares the checksum once the whole stated size was read.
    const int closed = unzCloseCurrentFile(entry.release());
    if (closed != UNZ_OK || (reading.ownChecksum && checksum != reading.checksum)) {
        LOG_ERROR("Failed reading \"%@\" from ZIP archive", name);
        return false;
    }
    return true;
}

// Copies the open entry into destination; a failed flush of what is still buffered is a
// failed write too, or a truncated file would pass as extracted.
bool WriteCurrentEntry(ZipSession& session, OpenEntry& entry, const EntryReading& reading, FileHandle destination,
    const QString& name)
{
    FILE* const stream = destination.get();
    if (!CopyCurrentEntry(session, entry, reading, name,
            [stream](const char* bytes, size_t count) { return fwrite(bytes, count, 1, stream) == 1; })) {
        return false;
    }
    if (fflush(stream) != 0) {
        LOG_ERROR("Failed writing \"%@\" from ZIP archive", name);
        return false;
    }
    return true;
}

// The first file entry named name in the index.
const Entry* FindFileEntry(const EntryIndex& index, const QString& name)
{
    const auto found = index.firstFiles.constFind(name);
    return found == index.firstFiles.cend() ? nullptr : &index.entries[found.value()];
}

// One extraction of the first file entry named name: the archive opened, the entry open and
// checked. Null (after the line, if any) where there is nothing to read.
struct FileEntryReading {
    std::unique_ptr<ZipSession> session;
    OpenEntry entry;
    EntryReading reading;

    static std::optional<FileEntryReading> Open(MiniZipState& state, const QString& name)
    {
        std::unique_ptr<ZipSession> session = OpenSession(state);
        if (!session) {
            return std::nullopt;
        }
        const std::shared_ptr<const EntryIndex> index = EntryIndexOf(state, *session);
        const Entry* const found = FindFileEntry(*index, name);
        if (!found) {
            LoggedEnd(index->result);
            return std::nullopt;
        }
        const unz64_file_pos position = found->position;
        int result = session->moveTo([&](unzFile handle) { return unzGoToFilePos64(handle, &position); });
        if (result == UNZ_OK) {
            result = session->openCurrentEntry();
        }
        if (result != UNZ_OK) {
            // The walk opened it: only a file changed since could fail here.
            LoggedEnd(result);
            return std::nullopt;
        }
        OpenEntry entry(session->file.get());
        const std::optional<EntryReading> reading = CheckCurrentEntry(*session, name);
        if (!reading) {
            return std::nullopt;
        }
        return FileEntryReading{std::move(session), std::move(entry), *reading};
    }
};

} // namespace

MiniZip::MiniZip(std::unique_ptr<MiniZipState> state)
    : m_state(std::move(state))
{
}

MiniZip::~MiniZip() = default;

namespace {

// Whether the archive opens now; its index is made at once, while it is open.
bool OpensWithIndex(MiniZipState& state)
{
    int error = UNZ_OK;
    const std::unique_ptr<ZipSession> session = ZipSession::Start(state, error);
    if (session) {
        EntryIndexOf(state, *session);
    }
    return session != nullptr;
}

} // namespace

std::shared_ptr<MiniZip> MiniZip::initWithArchiveAtPath(const QString& path)
{
    auto state = std::make_unique<MiniZipState>();
    state->path = path.isNull() ? QStringLiteral("") : path;
    if (!OpensWithIndex(*state)) {
        return nullptr;
    }
    return std::shared_ptr<MiniZip>(new MiniZip(std::move(state)));
}

std::shared_ptr<MiniZip> MiniZip::initWithArchiveData(const QByteArray& data)
{
    auto state = std::make_unique<MiniZipState>();
    state->data = data;
    if (!OpensWithIndex(*state)) {
        return nullptr;
    }
    return std::shared_ptr<MiniZip>(new MiniZip(std::move(state)));
}

bool MiniZip::extractZipArchiveAtPath(const QString& archivePath, const QString& destinationPath)
{
    const std::shared_ptr<MiniZip> archive = initWithArchiveAtPath(archivePath);
    return archive && archive->extractToPath(destinationPath);
}

bool MiniZip::extractZipArchiveData(const QByteArray& data, const QString& destinationPath)
{
    const std::shared_ptr<MiniZip> archive = initWithArchiveData(data);
    return archive && archive->extractToPath(destinationPath);
}

std::optional<QStringList> MiniZip::retrieveFileList()
{
    const std::unique_ptr<ZipSession> session = OpenSession(*m_state);
    if (!session) {
        return std::nullopt;
    }
    const std::shared_ptr<const EntryIndex> index = EntryIndexOf(*m_state, *session);
    if (LoggedEnd(index->result) != UNZ_END_OF_LIST_OF_FILE) {
        return std::nullopt;
    }
    QStringList names;
    for (const Entry& entry : index->entries) {
        const std::optional<QString>& name = entry.name;
        if (name && !(m_state->skipInvisible && IsInvisibleEntry(*name)) && !IsDirectoryEntry(*name)) {
            names.append(*name);
        }
    }
    return names;
}

bool MiniZip::extractFile(const QString& name, const QString& path)
{
    std::optional<FileEntryReading> entry = FileEntryReading::Open(*m_state, name);
    if (!entry) {
        return false;
    }
    FileHandle destination(fopen(QFile::encodeName(path).constData(), "w"));
    if (!destination) {
        LOG_ERROR("Failed creating \"%@\" from ZIP archive", name);
        return false;
    }
    return WriteCurrentEntry(*entry->session, entry->entry, entry->reading, std::move(destination), name);
}

std::optional<quint64> MiniZip::uncompressedSizeOfFile(const QString& name)
{
    std::shared_ptr<const EntryIndex> index = KeptIndex(*m_state);
    if (!index) {
        const std::unique_ptr<ZipSession> session = OpenSession(*m_state);
        if (!session) {
            return std::nullopt;
        }
        index = EntryIndexOf(*m_state, *session);
    }
    const Entry* const found = FindFileEntry(*index, name);
    return found ? std::optional<quint64>(found->size) : std::nullopt;
}

bool MiniZip::extractFileData(const QString& name, QByteArray& data)
{
    data.clear();
    std::optional<FileEntryReading> entry = FileEntryReading::Open(*m_state, name);
    if (!entry) {
        return false;
    }
    // The check found the entry able to yield its size, so this is never more than it can.
    data.reserve(static_cast<qsizetype>(entry->reading.size));
    const bool read = CopyCurrentEntry(*entry->session, entry->entry, entry->reading, name,
        [&data](const char* bytes, size_t count) {
        data.append(bytes, static_cast<qsizetype>(count));
        return true;
    });
    if (!read) {
        data.clear();
    }
    return read;
}

bool MiniZip::extractToPath(const QString& path)
{
    const std::unique_ptr<ZipSession> session = OpenSession(*m_state);
    if (!session) {
        return false;
    }
    const QString folder = QDir::cleanPath(path);
    bool failed = false;
    const int result = WalkEntries(*session,
        [&](const std::optional<QString>& name, const unz_file_info64&, OpenEntry& entry) {
        if (!name || (m_state->skipInvisible && IsInvisibleEntry(*name)) || HasParentComponent(*name)) {
            return Visit::Next;
        }
        // Appended as a relative path, so that a leading "/" stays inside the folder too.
        QString relative = *name;
        while (relative.startsWith(QLatin1Char('/'))) {
            relative.remove(0, 1);
        }
        const QString target = folder.isEmpty() ? QDir::cleanPath(relative)
                                                : QDir::cleanPath(folder + QLatin1Char('/') + relative);
        if (PassesThroughLink(folder, target)) {
            return Visit::Next;
        }
        std::error_code error;
        if (IsDirectoryEntry(*name)) {
            if (!CreateDirectories(target, error)) {
                LOG_ERROR("Failed creating directory \"%@\" from ZIP archive: %@", *name,
                    QString::fromStdString(error.message()));
                failed = true;
                return Visit::Stop;
            }
            return Visit::Next;
        }
        const std::optional<EntryReading> reading = CheckCurrentEntry(*session, *name);
        if (!reading) {
            failed = true;
            return Visit::Stop;
        }
        const QByteArray nativeTarget = QFile::encodeName(target);
        FileHandle destination(fopen(nativeTarget.constData(), "w+"));
        if (!destination) {
            CreateDirectories(QFileInfo(target).path(), error);
            destination.reset(fopen(nativeTarget.constData(), "w+"));
        }
        if (!destination) {
            LOG_ERROR("Failed creating file \"%@\" from ZIP archive (%s)", target, strerror(errno));
            failed = true;
            return Visit::Stop;
        }
        if (!WriteCurrentEntry(*session, entry, *reading, std::move(destination), *name)) {
            failed = true;
            return Visit::Stop;
        }
        return Visit::Next;
    });
    return !failed && LoggedEnd(result) == UNZ_END_OF_LIST_OF_FILE;
}

bool MiniZip::skipInvisibleFiles() const
{
    return m_state->skipInvisible;
}

void MiniZip::setSkipInvisibleFiles(bool skip)
{
    m_state->skipInvisible = skip;
}
