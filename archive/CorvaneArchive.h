// An opened archive: a read-only connection to the archive database, and the map from every
// JP2 entry found in the ZIP files beside it to the reader of the ZIP file that holds it.
//
// Opening and both queries run on the caller's thread and take no lock; afterwards the
// connection and the readers serve one user at a time (the export job).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class CorvanePhoto;
class CorvaneUser;
struct CorvaneExportConcurrency;
class DatabaseConnection;
class ExportJob;
class MiniZip;

// The export's callbacks, called on the main thread: the progress (i + 1) / n before photo i
// of n, then once the photos that failed, in the order they were worked on.
using CorvaneExportProgressBlock = std::function<void(double)>;
using CorvaneExportCompletionBlock = std::function<void(const QList<std::shared_ptr<CorvanePhoto>>&)>;

class CorvaneArchive {
public:
    // Opens the archive whose database file is at path: the database read-only (never
    // created), and every ".zip" file in the same folder. nullptr when the database cannot be
    // opened. The class initialiser runs before the first archive is made.
    static std::shared_ptr<CorvaneArchive> initWithPath(const QString& path);

    ~CorvaneArchive();
    CorvaneArchive(const CorvaneArchive&) = delete;
    CorvaneArchive& operator=(const CorvaneArchive&) = delete;

    // The first row of the users table, or nullptr (no rows, or the query failed).
    std::shared_ptr<CorvaneUser> fetchUser();

    // The visible photos whose JP2 entry is in the map, in the order of the query's rows;
    // logs how many were loaded, or how many are missing from the ZIP files.
    QList<std::shared_ptr<CorvanePhoto>> fetchAllPhotos();

    // The name of a photo's JP2 entry: "<first byte>/<whole backing>.jp2" in lowercase
    // hexadecimal; a null text for a null backing.
    static QString entryNameForBacking(const QByteArray& backing);

    DatabaseConnection& connection() const;
    // Entry name -> reader of the ZIP file that holds it.
    const QHash<QString, std::shared_ptr<MiniZip>>& files() const;

    // Exports the photos as JPEG files into the folder at path on the archive's background
    // job and returns at once. One export at a time: a request while one runs is refused
    // with a warning and completes at once with no photo exported. The files, their names,
    // the failure list and the progress are those of an export one photo after the other,
    // however many photos are in flight.
    void exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& path,
        CorvaneExportProgressBlock progressBlock, CorvaneExportCompletionBlock completionBlock);

    // The workers, decoder threads and memory budget of the exports started from now on; by
    // default the choice for this machine's cores (CorvaneExportConcurrencyForCores).
    void setExportConcurrency(const CorvaneExportConcurrency& concurrency);

private:
    CorvaneArchive();
    // The body of the job: the scheduler (ExportPhotosInStages) on the calling thread, with
    // the progress posted to the main thread; returns the photos that failed, in order.
    QList<std::shared_ptr<CorvanePhoto>> _exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos,
        const QString& path, const CorvaneExportProgressBlock& progressBlock,
        const CorvaneExportConcurrency& concurrency);
    const CorvaneExportConcurrency& exportConcurrency() const;

    struct Private;
    std::unique_ptr<Private> d;
    // Declared last, so destroyed first: the job is done before the connection goes.
    std::unique_ptr<ExportJob> m_exportJob;
};

// The value of key in a photo's instance metadata: the primary instance's when it has the
// key, else the first other instance's, in row order, that has it; else no value.
QVariant MetadataObjectForKey(const QVariantMap* primary, const QList<QVariantMap>& others, const QString& key);
