// The export of photos: one background job per export reads the photos one after the other,
// workers transcode and re-wrap several at once, and the job writes them in the photos' order.
#include "CorvaneArchiveExport.h"

#include "CorvaneArchive.h"

#include "ArrayExtensions.h"
#include "ColorProfiles.h"
#include "CorvanePhoto.h"
#include "DatabaseConnection.h"
#include "ExportInstanceRows.h"
#include "ExportJob.h"
#include "HexString.h"
#include "JPEG2000Decoding.h"
#include "JPEGEncoding.h"
#include "JPEGMetadata.h"
#include "Logging.h"
#include "MainThread.h"
#include "MetadataBridge.h"
#include "MetadataRewriting.h"
#include "MiniZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The photo's JP2 entry lives in a temporary file only until its bytes are read back.
class TemporaryFile {
public:
    TemporaryFile()
        : m_path(QDir(QDir::tempPath())
                     .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jp2")))
    {
    }
    ~TemporaryFile() { QFile::remove(m_path); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// The last component of a path, as a path names it ("/a/b/" names "b"; "/" names "/").
QString LastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (trimmed == QStringLiteral("/")) {
        return trimmed;
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name less its extension; a leading dot starts no extension.
QString DeletingPathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The integer value of a stored number: a REAL is cut toward zero and clamped (1.6 gives 1,
// not the 2 that QVariant's rounding would give); NaN gives 0.
long long IntegerValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::Double) {
        return value.toLongLong();
    }
    const double number = std::trunc(value.toDouble());
    if (std::isnan(number)) {
        return 0;
    }
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (number >= kLimit) {
        return std::numeric_limits<long long>::max();
    }
    if (number < -kLimit) {
        return std::numeric_limits<long long>::min();
    }
    return static_cast<long long>(number);
}

// A value of the instance metadata, or an invalid QVariant when it is not of the wanted kind.
QVariant ValueOfType(const QVariant& value, QMetaType::Type type)
{
    return value.typeId() == type ? value : QVariant();
}

void SetPayload(const QByteArray& payload, const void** pointer, uint32_t* length)
{
    if (!payload.isNull()) {
        *pointer = payload.constData();
        *length = static_cast<uint32_t>(payload.size());
    }
}

// The first free file in folder for base: "base.jpg", then "base (1).jpg", "base (2).jpg", ...
QString FreeFilePath(const QDir& folder, const QString& base)
{
    for (int k = 0;; ++k) {
        const QString name = (k == 0 ? base : Format("%@ (%i)", base, k)) + QStringLiteral(".jpg");
        const QString path = folder.filePath(name);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            return path;
        }
    }
}

} // namespace

QVariant MetadataObjectForKey(const QVariantMap* primary, const QList<QVariantMap>& others, const QString& key)
{
    if (primary) {
        const auto found = primary->constFind(key);
        if (found != primary->cend()) {
            return found.value();
        }
    }
    for (const QVariantMap& other : others) {
        const auto found = other.constFind(key);
        if (found != other.cend()) {
            return found.value();
        }
    }
    return {};
}


PhotoExport::PhotoExport(std::shared_ptr<CorvanePhoto> photo_)
    : photo(std::move(photo_))
    , pid(photo->pid())
    , pidText(HexStringFromData(pid))
{
}

QVariant PhotoExport::metadataValue(const char* key, QMetaType::Type type) const
{
    return ValueOfType(MetadataObjectForKey(primary ? &*primary : nullptr, others, QLatin1String(key)), type);
}

namespace {

// The photo row and the photo's values from it.
bool FetchPhotoRow(DatabaseConnection& database, PhotoExport& photo)
{
    const auto photoRows = database.executeRawSQLStatement(Format(
        "         SELECT timestamp, latitude, longitude, orientation, color_profile_id AS colorProfileID         FROM photos         WHERE pid = X'%@'       ",
        photo.pidText));
    const QVariantMap* photoRow = photoRows ? firstObject(*photoRows) : nullptr;
    if (!photoRow) {
        LOG_ERROR("Failed fetching photo with PID '%@'", photo.pid);
        return false;
    }
    if (photoRow->contains(QStringLiteral("timestamp"))) {
        photo.date = photoRow->value(QStringLiteral("timestamp")).toDouble() - kAbsoluteTimeIntervalSince1970;
    }
    const auto coordinate = [photoRow](const char* key) {
        const QVariant value = photoRow->value(QLatin1String(key));
        return value.isValid() ? value.toDouble() : std::numeric_limits<double>::quiet_NaN();
    };
    photo.latitude = coordinate("latitude");
    photo.longitude = coordinate("longitude");
    photo.orientation = IntegerValue(photoRow->value(QStringLiteral("orientation")));
    photo.colorProfileNumber = IntegerValue(photoRow->value(QStringLiteral("colorProfileID")));

    return true;
}

} // namespace

bool ExportFetchRows(ExportInstanceRows& instances, PhotoExport& photo)
{
    if (!FetchPhotoRow(instances.database(), photo)) {
        return false;
    }
    photo.instanceRows = instances.rowsForPhoto(photo.pidText).value_or(QList<QVariantMap>());
    return true;
}

bool ExportFetchRows(DatabaseConnection& database, PhotoExport& photo)
{
    if (!FetchPhotoRow(database, photo)) {
        return false;
    }
    photo.instanceRows = ExportInstanceRows::queryRows(database, photo.pidText).value_or(QList<QVariantMap>());
    return true;
}

void ExportDecodeMetadata(PhotoExport& photo)
{
    const QByteArray primaryIdentifier = photo.photo->backing().left(16);
    for (const QVariantMap& row : std::as_const(photo.instanceRows)) {
        QVariantMap metadata = MetadataFromInstanceRow(row);
        if (metadata.isEmpty()) {
            continue;
        }
        const QVariant bid = row.value(QStringLiteral("bid"));
        if (bid.typeId() == QMetaType::QByteArray && bid.toByteArray() == primaryIdentifier) {
            if (photo.primary) {
                LOG_WARNING("Duplicate primary photo instance for photo with PID '%@'", photo.pid);
            } else {
                photo.primary = std::move(metadata);
            }
        } else {
            photo.others.append(std::move(metadata));
        }
    }
    photo.instanceRows.clear();
}

bool ExportExtract(const QHash<QString, std::shared_ptr<MiniZip>>& entries, PhotoExport& photo)
{
    const QString name = CorvaneArchive::entryNameForBacking(photo.photo->backing());
    const auto entry = name.isNull() ? entries.cend() : entries.constFind(name);
    if (entry == entries.cend()) {
        LOG_ERROR("Missing backing for photo with PID '%@'", photo.pid);
        return false;
    }
    // Read back at once: from here on the photo's bytes are in memory, so no temporary file
    // outlives the job's hold on the photo, whatever the workers are doing.
    const TemporaryFile temporary;
    if (!entry.value()->extractFile(entry.key(), temporary.path())) {
        LOG_ERROR("Failed extracting backing for photo with PID '%@'", photo.pid);
        return false;
    }
    QFile file(temporary.path());
    photo.jp2 = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return true;
}

bool ExportTranscode(PhotoExport& photo)
{
    const QByteArray jp2 = std::exchange(photo.jp2, QByteArray());
    if (JPEGDataCreateFromJPEG2000Data(jp2.constData(), static_cast<size_t>(jp2.size()), &photo.jpeg) != 0) {
        LOG_ERROR("Failed transcoding photo with PID '%@'", photo.pid);
        return false;
    }
    return true;
}

void ExportBuildSegments(PhotoExport& photo)
{
    photo.comment = photo.metadataValue("TEXT", QMetaType::QByteArray).toByteArray();
    ColorProfileChoice profile = ColorProfileChoiceForNumber(photo.colorProfileNumber,
        photo.metadataValue("ICC", QMetaType::QByteArray).toByteArray());
    const auto orientation = static_cast<uint16_t>(photo.orientation);
    photo.exif = RewriteEXIFData(photo.metadataValue("EXIF", QMetaType::QByteArray).toByteArray(), orientation,
        photo.date, profile.sRGB, photo.latitude, photo.longitude);
    const QVariant storedXMP = photo.metadataValue("XMP", QMetaType::QByteArray);
    if (storedXMP.isValid()) {
        photo.xmp = RewriteXMPData(storedXMP.toByteArray(), orientation, photo.date, profile.sRGB, photo.latitude,
            photo.longitude);
    }
    photo.irb = photo.metadataValue("IRB", QMetaType::QByteArray).toByteArray();
    photo.icc = std::move(profile.icc);
}

bool ExportRewrap(PhotoExport& photo)
{
    JPEGMetadata record{};
    SetPayload(photo.comment, &record.comment, &record.commentLength);
    SetPayload(photo.exif, &record.exif, &record.exifLength);
    SetPayload(photo.xmp, &record.xmp, &record.xmpLength);
    SetPayload(photo.irb, &record.irb, &record.irbLength);
    SetPayload(photo.icc, &record.icc, &record.iccLength);
    const MallocBuffer jpeg = std::exchange(photo.jpeg, MallocBuffer());
    if (JPEGDataCreateWithMetadata(jpeg.data.get(), jpeg.length, &record, &photo.file) != 0) {
        LOG_ERROR("Failed building JPEG file for photo with PID '%@'", photo.pid);
        return false;
    }
    return true;
}

void ExportName(const QDir& folder, PhotoExport& photo)
{
    // The stored file path's last component less its extension, else the PID.
    QString base = photo.pidText;
    const QVariant filePath = photo.metadataValue("filePath", QMetaType::QString);
    if (filePath.isValid()) {
        // The path ends at its first NUL, as a C string of it would.
        QString path = filePath.toString();
        const qsizetype terminator = path.indexOf(QChar(u'\0'));
        if (terminator >= 0) {
            path.truncate(terminator);
        }
        base = DeletingPathExtension(LastPathComponent(path));
        if (base.isEmpty() || base == QStringLiteral("/")) {
            base = photo.pidText;
        }
    }
    photo.path = FreeFilePath(folder, base);
}

bool ExportWrite(PhotoExport& photo)
{
    const MallocBuffer bytes = std::exchange(photo.file, MallocBuffer());
    QSaveFile file(photo.path);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(static_cast<const char*>(bytes.data.get()), static_cast<qint64>(bytes.length))
            == static_cast<qint64>(bytes.length)
        && file.commit();
    if (!written) {
        file.cancelWriting();
        LOG_ERROR("Failed writing JPEG file for photo with PID '%@'", photo.pid);
        return false;
    }
    return true;
}

CorvaneExportConcurrency CorvaneExportConcurrencyForCores(unsigned cores)
{
    // Every photo in work holds its image several times over (about 90 MiB for 12
    // megapixels), so memory, not cores, bounds the workers: three keep an export of 12
    // megapixel photos near 300 MiB, with room for larger photos. The decoder's own threads
    // take the remaining cores.
    constexpr int kMostWorkers = 3;
    CorvaneExportConcurrency concurrency;
    const int available = static_cast<int>(std::clamp(cores, 1u, 4096u));
    if (available == 1) {
        // One worker, decoding on its own thread: as fast as one photo after the other.
        return concurrency;
    }
    concurrency.workers = std::clamp(available / 4, 1, kMostWorkers);
    const int threads = available / concurrency.workers;
    concurrency.decoderThreads = threads > 1 ? threads : 0;
    return concurrency;
}

namespace {

// Threads that run the photos' transcoding and re-wrapping; the tasks of one export only.
class ExportWorkers {
public:
    explicit ExportWorkers(int count)
    {
        for (int i = 0; i < std::max(1, count); ++i) {
            m_threads.emplace_back([this] { run(); });
        }
    }
    // Runs every task handed in, then ends the threads.
    ~ExportWorkers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    ExportWorkers(const ExportWorkers&) = delete;
    ExportWorkers& operator=(const ExportWorkers&) = delete;

    // A first task runs before those waiting: the photo nearest to being written goes first,
    // so that its buffers go soon.
    void submit(std::function<void()> task, bool first = false)
    {
        {
            std::lock_guard lock(m_mutex);
            if (first) {
                m_tasks.push_front(std::move(task));
            } else {
                m_tasks.push_back(std::move(task));
            }
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty()) {
                    return;
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The decoder's thread count for the length of one export, then what it was before.
class DecoderThreadsScope {
public:
    explicit DecoderThreadsScope(int threads)
        : m_previous(static_cast<int>(JPEG2000GetThreadCount()))
    {
        JPEG2000SetThreadCount(threads);
    }
    ~DecoderThreadsScope() { JPEG2000SetThreadCount(m_previous); }
    DecoderThreadsScope(const DecoderThreadsScope&) = delete;
    DecoderThreadsScope& operator=(const DecoderThreadsScope&) = delete;

private:
    int m_previous;
};

// One photo between its reading and its writing.
struct PhotoInFlight {
    explicit PhotoInFlight(std::shared_ptr<CorvanePhoto> photo)
        : work(std::move(photo))
    {
    }
    enum class Step {
        Transcoding, // on a worker
        Transcoded,  // back on the job's thread for its segments
        Rewrapping,  // on a worker
        Done,        // to be named and written, or failed
    };
    PhotoExport work;
    Step step = Step::Done; // guarded by the export's mutex while a worker may hold the photo
    bool succeeded = false;
};

} // namespace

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
    QList<std::shared_ptr<CorvanePhoto>> failures;
    const QDir folder(path);
    const qsizetype count = photos.size();
    if (count == 0) {
        return failures;
    }
    const DecoderThreadsScope decoderThreads(concurrency.decoderThreads);
    // One photo more than the workers is read ahead, one more waits to be written: memory
    // stays bounded by a few photos whatever their number.
    const size_t mostInFlight = static_cast<size_t>(std::max(1, concurrency.workers)) + 2;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<PhotoInFlight>> inFlight;
    const auto handOn = [&](PhotoInFlight* photo, PhotoInFlight::Step step, bool succeeded) {
        {
            std::lock_guard lock(mutex);
            photo->step = step;
            photo->succeeded = succeeded;
        }
        changed.notify_all();
    };
    // Declared after what its tasks use, so that it is done with them before they go.
    ExportWorkers workers(concurrency.workers);

    // The instance rows' map is made for this export, at its first photo.
    ExportInstanceRows instances(connection());
    const auto read = [this, &instances](PhotoExport& work) {
        if (!ExportFetchRows(instances, work)) {
            return false;
        }
        ExportDecodeMetadata(work);
        return ExportExtract(files(), work);
    };
    qsizetype next = 0;
    for (;;) {
        // Reading: the connection, the ZIP readers and the interpreter stay on this thread.
        while (inFlight.size() < mostInFlight && next < count && !m_exportJob->isCancelled()) {
            const double progress = static_cast<double>(next + 1) / static_cast<double>(count);
            PostToMainThread([progressBlock, progress] { progressBlock(progress); });
            auto photo = std::make_unique<PhotoInFlight>(photos[next++]);
            if (read(photo->work)) {
                photo->step = PhotoInFlight::Step::Transcoding;
                workers.submit([&handOn, raw = photo.get()] {
                    const bool transcoded = ExportTranscode(raw->work);
                    handOn(raw, transcoded ? PhotoInFlight::Step::Transcoded : PhotoInFlight::Step::Done, transcoded);
                });
            }
            inFlight.push_back(std::move(photo));
        }
        if (inFlight.empty()) {
            break;
        }

        // Segments for every photo back from transcoding (Exiv2 stays on this thread), then
        // the first photo written once it is done.
        std::vector<PhotoInFlight*> transcoded;
        bool frontDone = false;
        {
            std::unique_lock lock(mutex);
            const auto collect = [&] {
                for (const auto& photo : inFlight) {
                    if (photo->step == PhotoInFlight::Step::Transcoded) {
                        photo->step = PhotoInFlight::Step::Rewrapping;
                        transcoded.push_back(photo.get());
                    }
                }
                frontDone = inFlight.front()->step == PhotoInFlight::Step::Done;
                return frontDone || !transcoded.empty();
            };
            changed.wait(lock, collect);
        }
        for (PhotoInFlight* photo : transcoded) {
            ExportBuildSegments(photo->work);
        }
        for (auto photo = transcoded.rbegin(); photo != transcoded.rend(); ++photo) {
            // In reverse, so that the earliest of them runs first.
            workers.submit(
                [&handOn, photo = *photo] { handOn(photo, PhotoInFlight::Step::Done, ExportRewrap(photo->work)); },
                true);
        }
        if (frontDone) {
            const std::unique_ptr<PhotoInFlight> photo = std::move(inFlight.front());
            inFlight.pop_front();
            bool written = false;
            if (photo->succeeded) {
                ExportName(folder, photo->work);
                written = ExportWrite(photo->work);
            }
            if (!written) {
                failures.append(photo->work.photo);
            }
        }
    }
    return failures;
}
