// Reader of one ZIP archive, a file or bytes in memory, over minizip: lists the names of its
// file entries and extracts one named entry, or all of them, to files or memory.
//
// Entry names: backslashes read as slashes; a name that is no valid UTF-8 is passed over by
// every operation. A directory entry's name ends in "/"; an invisible entry has a name
// component that begins with ".".
//
// Opening walks the central directory from its first entry and keeps what it found: names,
// positions and how the walk ended. Listing and extracting one entry answer from that, as a
// walk from the first entry would (a damaged entry still fails every lookup that would pass
// it), in the same time wherever the entry stands. A reader holds its file open only during
// an operation, so readers cost no file descriptor between operations; each operation looks
// at the file anew (the stated size by its status alone, the others by opening it), and walks
// it anew when it is not the file the index was made of (device, inode, size, modification
// and change times); one on a file that no longer opens fails with
// "MiniZip returned error %i" (-1 when it cannot be opened, -103 when it is no ZIP archive any
// more). Operations share nothing but that index, so
// several threads may use one reader at once (setSkipInvisibleFiles aside).
//
// An entry is extracted only as it stands: its local header bears the name asked for, it is
// not encrypted, it yields exactly the size its central header states (its Zip64 field where
// present), and its checksum matches. Anything else fails with a line, before the claimed size
// is written or allocated where the entry could never yield it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class MiniZip {
public:
    // The reader of the ZIP file at path, or null when minizip cannot open it (missing,
    // unreadable, no end of central directory, or nothing but that record, which minizip
    // takes for none). No message. The file is closed again on return.
    static std::shared_ptr<MiniZip> initWithArchiveAtPath(const QString& path);
    // The reader of a whole ZIP archive held in memory (the reader keeps the bytes), or null.
    static std::shared_ptr<MiniZip> initWithArchiveData(const QByteArray& data);

    // Each extracts the whole archive with invisible entries included; false when it cannot
    // be opened or an entry fails.
    static bool extractZipArchiveAtPath(const QString& archivePath, const QString& destinationPath);
    static bool extractZipArchiveData(const QByteArray& data, const QString& destinationPath);

    ~MiniZip();
    MiniZip(const MiniZip&) = delete;
    MiniZip& operator=(const MiniZip&) = delete;

    // Names of the file entries in central-directory order, duplicates kept; none after an
    // error (which is logged).
    std::optional<QStringList> retrieveFileList();

    // Writes the first file entry named exactly name to the file at path (created or
    // truncated); true when it was found and written completely and intact. A missing entry
    // gives false without a message; a partly written file is left for the caller to remove.
    bool extractFile(const QString& name, const QString& path);

    // The uncompressed size the central directory states (its Zip64 field where present) for the first
    // file entry named exactly name, as extractFile would find it; nullopt where extractFile would not.
    std::optional<quint64> uncompressedSizeOfFile(const QString& name);
    // Reads the first file entry named exactly name whole into data; true when it was found and read
    // completely and intact (the same checks and messages as extractFile). Never allocates more than the
    // entry can really yield; std::bad_alloc from an allocation reaches the caller.
    bool extractFileData(const QString& name, QByteArray& data);

    // Writes every entry below the folder at path, creating folders as needed; true when
    // every entry was handled. Nothing is ever written outside that folder: names with a ".."
    // component, or that would lead through a symbolic link out of it, are passed over, and a
    // leading "/" does not make a name absolute.
    bool extractToPath(const QString& path);

    // Off when the reader is made; affects retrieveFileList and extractToPath only.
    bool skipInvisibleFiles() const;
    void setSkipInvisibleFiles(bool skip);

private:
    explicit MiniZip(std::unique_ptr<struct MiniZipState> state);
    std::unique_ptr<struct MiniZipState> m_state;
};
