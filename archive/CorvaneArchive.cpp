#include "CorvaneArchive.h"

#include "AbsoluteTime.h"
#include "ArrayExtensions.h"
#include "CorvaneArchiveExport.h"
#include "CorvanePhoto.h"
#include "CorvaneUser.h"
#include "DatabaseConnection.h"
#include "ExportInstanceRows.h"
#include "ExportJob.h"
#include "ExportScheduler.h"
#include "HexString.h"
#include "Logging.h"
#include "MainThread.h"
#include "MetadataBridge.h"
#include "MiniZip.h"

#include <QDir>
#include <QFileInfo>

#include <malloc.h>

#include <mutex>

namespace {

// An export allocates and frees blocks of several MiB per photo on several threads at once.
// Left to itself, the allocator raises its mapping threshold after the first such block is
// freed and serves the later ones from its heaps, whose holes then let the peak memory grow
// with the number of photos exported; blocks from this size up are mapped and given back.
constexpr int kMappedBlockSize = 4 << 20;

// The class initialiser: the metadata bridge starts once, before the first archive.
void InitializeClass()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // with the bridge half started.
    std::call_once(once, [] {
        // Setting the threshold by hand also turns off glibc's own adjustment, so it stays at 4
        // MiB for the whole process.
        mallopt(M_MMAP_THRESHOLD, kMappedBlockSize);
        MetadataBridgeInitialize();
    });
}

template <typename Record>
std::shared_ptr<Record> RecordFromRow(const RawSQLRowObject& row)
{
    // Gives nullptr when the row is of another type, so callers must test the result.
    return std::dynamic_pointer_cast<Record>(row);
}

} // namespace

struct CorvaneArchive::Private {
    std::shared_ptr<DatabaseConnection> connection;
    QHash<QString, std::shared_ptr<MiniZip>> files;
    CorvaneExportConcurrency exportConcurrency = CorvaneExportConcurrencyForCores(ExportAvailableCores());
};

CorvaneArchive::CorvaneArchive()
    : d(std::make_unique<Private>())
    , m_exportJob(std::make_unique<ExportJob>())
{
}

// Defined here because Private and ExportJob are incomplete types in the header, and unique_ptr
// needs the full type to delete them.
CorvaneArchive::~CorvaneArchive() = default;

std::shared_ptr<CorvaneArchive> CorvaneArchive::initWithPath(const QString& path)
{
    InitializeClass();

    const QString directory = QFileInfo(path).path();
    LOG_INFO("Using archive directory at \"%@\"", directory);

    std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::initWithDatabaseAtPath(path, false);
    if (!connection) {
        LOG_ERROR("Failed opening archive database");
        return nullptr;
    }
    LOG_INFO("Loaded database file at \"%@\"", QFileInfo(path).fileName());

    std::shared_ptr<CorvaneArchive> archive(new CorvaneArchive());
    archive->d->connection = std::move(connection);

    // In the order the file system lists them, so that of two ZIP files holding the same
    // entry the later one wins.
    const QStringList names = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".zip"))) {
            continue;
        }
        const QString zipPath = QDir(directory).filePath(name);
        const std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveAtPath(zipPath);
        if (!zip) {
            LOG_ERROR("Failed loading ZIP file at \"%@\"", name);
            continue;
        }
        if (const std::optional<QStringList> entries = zip->retrieveFileList()) {
            for (const QString& entry : *entries) {
                if (entry.endsWith(QLatin1String(".jp2"))) {
                    archive->d->files.insert(entry, zip);
                } else {
                    LOG_WARNING("Unexpected entry \"%@\" in ZIP file", entry);
                }
            }
        }
        LOG_INFO("Loaded ZIP file at \"%@\"", name);
    }
    return archive;
}

std::shared_ptr<CorvaneUser> CorvaneArchive::fetchUser()
{
    const std::optional<QList<RawSQLRowObject>> rows = d->connection->executeRawSQLStatement(
        QStringLiteral("     SELECT CAST(email AS VARCHAR) AS email, CAST(first_name AS VARCHAR) AS firstName, "
                       "CAST(last_name AS VARCHAR) AS lastName, CAST(timezone AS VARCHAR) AS timezone FROM users   "),
        CorvaneUser::staticMetaObject);
    // The pointer refers into rows, so rows must stay alive until the cast has made its own shared
    // pointer.
    const RawSQLRowObject* first = rows ? firstObject(*rows) : nullptr;
    return first ? RecordFromRow<CorvaneUser>(*first) : nullptr;
}

QList<std::shared_ptr<CorvanePhoto>> CorvaneArchive::fetchAllPhotos()
{
    const QString sql = Format(
        "     SELECT photos.pid, timestamp - %f AS timestamp, year, sources__source_type.enum_value AS sourceType, "
        "CAST(source_name AS VARCHAR) AS sourceName, sources__device_type.enum_value AS deviceType, "
        "CAST(device_name AS VARCHAR) AS deviceName, backing     FROM photos     "
        "JOIN photos_instances ON photos_instances.bid = SUBSTR(photos.backing, 1, 16)     "
        "JOIN sources ON sources.source_uuid = photos_instances.source_uuid     "
        "LEFT JOIN sources__source_type ON sources__source_type.enum_id = sources.source_type     "
        "LEFT JOIN sources__device_type ON sources__device_type.enum_id = sources.device_type     "
        "WHERE visibility >= 0   ",
        kAbsoluteTimeIntervalSince1970);
    const QList<RawSQLRowObject> rows
        = d->connection->executeRawSQLStatement(sql, CorvanePhoto::staticMetaObject).value_or(QList<RawSQLRowObject>());

    QList<std::shared_ptr<CorvanePhoto>> photos;
    photos.reserve(rows.size());
    for (const RawSQLRowObject& row : rows) {
        std::shared_ptr<CorvanePhoto> photo = RecordFromRow<CorvanePhoto>(row);
        // A photo without backing has no entry name and counts as missing.
        const QString entry = photo ? entryNameForBacking(photo->backing()) : QString();
        if (!entry.isNull() && d->files.contains(entry)) {
            photos.append(std::move(photo));
        }
    }
    if (photos.size() < rows.size()) {
        LOG_WARNING("%i photos are in database file but missing from ZIP files",
            static_cast<int>(rows.size() - photos.size()));
    } else {
        LOG_INFO("%i photos loaded from database file", static_cast<int>(rows.size()));
    }
    return photos;
}

// The bytes AB 01 give "ab/ab01.jp2". The export builds its names here as well, so both look up
// the map with the same key.
QString CorvaneArchive::entryNameForBacking(const QByteArray& backing)
{
    const QString hex = HexStringFromData(backing);
    return hex.isNull() ? QString() : Format("%@/%@.jp2", hex.left(2), hex);
}

DatabaseConnection& CorvaneArchive::connection() const
{
    // The reference is valid only as long as the archive lives.
    return *d->connection;
}

const QHash<QString, std::shared_ptr<MiniZip>>& CorvaneArchive::files() const
{
    return d->files;
}

void CorvaneArchive::setExportConcurrency(const CorvaneExportConcurrency& concurrency)
{
    // exportPhotos copies this value when it starts, so an export already running keeps its old
    // setting.
    d->exportConcurrency = concurrency;
}

const CorvaneExportConcurrency& CorvaneArchive::exportConcurrency() const
{
    return d->exportConcurrency;
}

void CorvaneArchive::exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& path,
    CorvaneExportProgressBlock progressBlock, CorvaneExportCompletionBlock completionBlock)
{
    // An archive serves one export at a time: its connection, ZIP readers and the
    // interpreter take no locks of their own.
    // The completion is posted only once the job has ended: an export exists until its
    // completion has run, and the completion may well start the next one.
    auto failures = std::make_shared<QList<std::shared_ptr<CorvanePhoto>>>();
    const CorvaneExportConcurrency concurrency = exportConcurrency();
    const bool started = m_exportJob->start(
        [this, photos, path, progressBlock, concurrency, failures] {
        *failures = _exportPhotos(photos, path, progressBlock, concurrency);
        },
        [completionBlock, failures] { PostToMainThread([completionBlock, failures] { completionBlock(*failures); }); });
    if (!started) {
        LOG_WARNING("An export is already running: the export of %i photos to \"%@\" is refused",
            static_cast<int>(photos.size()), path);
        PostToMainThread([completionBlock] { completionBlock({}); });
    }
}

QList<std::shared_ptr<CorvanePhoto>> CorvaneArchive::_exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const QString& path, const CorvaneExportProgressBlock& progressBlock, const CorvaneExportConcurrency& concurrency)
{
    ExportDestination destination(path);
    // The instance rows' map is made for this export, at its first photo.
    ExportInstanceRows instances(connection());
    const ExportStageContext context{instances, destination};
    ExportZipReaders readers(d->files);
    QList<std::shared_ptr<CorvanePhoto>> failures = ExportPhotosInStages(
        photos, context, readers,
        [&progressBlock](double progress) { PostToMainThread([progressBlock, progress] { progressBlock(progress); }); },
        [this] { return m_exportJob->isCancelled(); }, concurrency);
    // The files are on the disk already; their names too, from here.
    destination.flush();
    return failures;
}
