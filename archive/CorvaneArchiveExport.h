// One photo's road through the export, in named stages, in the order the export runs them.
// Each failing stage logs its one line and returns false; the photo then fails.
//
// Threads: fetching, decoding metadata, extracting, building segments, naming and writing use
// the archive's connection, its ZIP readers, the interpreter, Exiv2 or the destination folder
// and run on the export's job thread, one photo after the other. Transcoding and re-wrapping
// touch nothing but the photo's own bytes and run on the export's workers.
#pragma once

#include "AbsoluteTime.h"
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
class DatabaseConnection;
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

    // Extracting, transcoding.
    QByteArray jp2;
    MallocBuffer jpeg;

    // Building segments: the payloads, null when absent.
    QByteArray comment;
    QByteArray exif;
    QByteArray xmp;
    QByteArray irb;
    QByteArray icc;

    // Re-wrapping, naming.
    MallocBuffer file;
    QString path;

    // L(key) of the photo's metadata, or an invalid QVariant when the value is not of type.
    QVariant metadataValue(const char* key, QMetaType::Type type) const;
};

// The photo row and its values, then the instance rows (a failed instance query gives none).
bool ExportFetchRows(ExportInstanceRows& instances, PhotoExport& photo);
// The same for a photo on its own: its instance query runs as it stands.
bool ExportFetchRows(DatabaseConnection& database, PhotoExport& photo);
// The instance metadata dictionaries; the first primary one wins, later ones are dropped.
void ExportDecodeMetadata(PhotoExport& photo);
// The JP2 bytes of the photo's entry, read back from a temporary file that is gone on return.
bool ExportExtract(const QHash<QString, std::shared_ptr<MiniZip>>& entries, PhotoExport& photo);
// The baseline JPEG of quality 95; the JP2 bytes are released.
bool ExportTranscode(PhotoExport& photo);
// The comment, the rewritten EXIF block and XMP packet, the IRB and the ICC profile.
void ExportBuildSegments(PhotoExport& photo);
// The file's bytes: the JPEG re-wrapped with the segments; the JPEG is released.
bool ExportRewrap(PhotoExport& photo);
// The first free file in folder for the photo's base name ("base.jpg", "base (1).jpg", ...):
// right for this photo only once every photo before it has been written.
void ExportName(const QDir& folder, PhotoExport& photo);
// Writes the file atomically: it appears under its name only once complete.
bool ExportWrite(PhotoExport& photo);

// How many photos an export works on at once, and the threads OpenJPEG gives each decode.
struct CorvaneExportConcurrency {
    int workers = 1;
    int decoderThreads = 0; // 0: each decode runs on its worker's own thread
};

// The choice for a machine with that many cores.
CorvaneExportConcurrency CorvaneExportConcurrencyForCores(unsigned cores);
