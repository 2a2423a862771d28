// One photo's road through the export, in named stages; their order and threads are the
// scheduler's (ExportScheduler.h). Each failing stage logs its one line and returns false; the
// photo then fails.
#pragma once

#include "AbsoluteTime.h"
#include "ExportDestination.h"
#include "UniqueHandle.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class CorvanePhoto;
class ExportInstanceRows;
class MiniZip;

// Everything the export makes for one photo; gone with it when the photo is done.
struct PhotoExport {
    explicit PhotoExport(std::shared_ptr<CorvanePhoto> photo);

    std::shared_ptr<CorvanePhoto> photo;
    QByteArray pid;
    QString pidText;

    // Fetching: the photo's values and its instance rows.
    std::optional<AbsoluteTime> date;
    double latitude = 0;
    double longitude = 0;
    long long orientation = 0;
    long long colorProfileNumber = 0;
    QList<QVariantMap> instanceRows;

    // Decoding metadata.
    std::optional<QVariantMap> primary;
    QList<QVariantMap> others;

    // Locating, extracting, transcoding: the JP2 entry's name and the size it states, then its
    // bytes.
    QString entryName;
    quint64 entrySize = 0;
    QByteArray jp2;
    MallocBuffer jpeg;

    // Building segments: the payloads, null when absent.
    QByteArray comment;
    QByteArray exif;
    QByteArray xmp;
    QByteArray irb;
    QByteArray icc;

    // Re-wrapping, storing, naming.
    MallocBuffer file;
    std::unique_ptr<ExportStoredFile> stored;
    int storeError = 0; // errno of a store that failed
    QString base;       // the name the photo's file names are formed from
    QString fileName;   // in the destination folder

    // L(key) of the photo's metadata, or an invalid QVariant when the value is not of type.
    QVariant metadataValue(const char* key, QMetaType::Type type) const;
};

// The photo row and its values, then the instance rows (a failed instance query gives none).
bool ExportFetchRows(ExportInstanceRows& instances, PhotoExport& photo);
// The instance metadata dictionaries; the first primary one wins, later ones are dropped.
void ExportDecodeMetadata(PhotoExport& photo);
// The ZIP readers the export extracts with: the archive's own, which hold their files only
// during an operation and serve several threads at once.
class ExportZipReaders {
public:
    // The archive's readers: entry name -> reader of the ZIP file that holds it.
    explicit ExportZipReaders(const QHash<QString, std::shared_ptr<MiniZip>>& entries)
        : m_entries(entries)
    {
    }

    bool contains(const QString& entry) const { return m_entries.contains(entry); }
    // The size the entry's ZIP file states for it, or nullopt when its reader finds no such entry.
    std::optional<quint64> statedSize(const QString& entry) const;
    // The reader of the ZIP file holding entry, or null when the entry is missing.
    MiniZip* readerFor(const QString& entry) const;

private:
    const QHash<QString, std::shared_ptr<MiniZip>>& m_entries;
};

// The photo's JP2 entry and the size its ZIP file states, known before a byte of it is read.
bool ExportLocate(ExportZipReaders& readers, PhotoExport& photo);
// The JP2 bytes of the photo's entry, read into memory; an allocation that fails fails the photo.
bool ExportExtract(ExportZipReaders& readers, PhotoExport& photo);
// The baseline JPEG of quality 95; the JP2 bytes are released.
bool ExportTranscode(PhotoExport& photo);
// The comment, the rewritten EXIF block and XMP packet, the IRB and the ICC profile.
void ExportBuildSegments(PhotoExport& photo);
// The file's bytes: the JPEG re-wrapped with the segments; the JPEG is released.
bool ExportRewrap(PhotoExport& photo);
// Stores the file's bytes, flushed to the disk, in a new file of the destination that no name
// shows yet; a photo it cannot store has no stored file, and ExportWrite fails it.
bool ExportStore(ExportDestination& destination, PhotoExport& photo);
// The first free file of the destination for the photo's base name ("base.jpg", "base (1).jpg",
// ...): right for this photo only once every photo before it has been written.
void ExportName(ExportDestination& destination, PhotoExport& photo);
// Gives the stored file the photo's name, or the next free one when another program took that
// meanwhile, never replacing a file: it appears under its name only once complete.
bool ExportWrite(ExportDestination& destination, PhotoExport& photo);
