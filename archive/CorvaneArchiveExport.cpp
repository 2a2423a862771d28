// The export of photos: one background job per export, one photo after the other.
#include "CorvaneArchive.h"

#include "ArrayExtensions.h"
#include "CorvanePhoto.h"
#include "DatabaseConnection.h"
#include "ExportJob.h"
#include "HexString.h"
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

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

// The photo's JP2 entry lives in a temporary file only while the photo is worked on.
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

// The colour profile table: the ICC payload and whether the colour space is recorded as sRGB.
struct ColorProfileChoice {
    QByteArray icc;
    bool sRGB = false;
};

ColorProfileChoice ChooseColorProfile(long long number, const QVariant& storedProfile)
{
    static const char* const kShippedProfiles[] = {"Adobe_RGB_1998", "Apple_RGB", "Generic_RGB", "Camera_RGB"};
    ColorProfileChoice choice;
    if (number == 0) {
        choice.icc = storedProfile.toByteArray();
    } else if (number == 1) {
        choice.sRGB = true;
    } else if (number >= 2 && number <= 5) {
        choice.icc = ColorProfileNamed(QString::fromLatin1(kShippedProfiles[number - 2]));
    }
    return choice;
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

namespace {

// Everything made for one photo lives in this call and is gone when it returns.
bool ExportPhoto(DatabaseConnection& database, const QHash<QString, std::shared_ptr<MiniZip>>& entries,
    const CorvanePhoto& photo, const QDir& folder)
{
    const QByteArray pid = photo.pid();
    const QString pidText = HexStringFromData(pid);

    // The photo's own row.
    const auto photoRows = database.executeRawSQLStatement(Format(
        "         SELECT timestamp, latitude, longitude, orientation, color_profile_id AS colorProfileID         FROM photos         WHERE pid = X'%@'       ",
        pidText));
    const QVariantMap* photoRow = photoRows ? firstObject(*photoRows) : nullptr;
    if (!photoRow) {
        LOG_ERROR("Failed fetching photo with PID '%@'", pid);
        return false;
    }

    const QByteArray backing = photo.backing();
    const QString backingText = HexStringFromData(backing);
    const QByteArray primaryIdentifier = backing.left(16);
    std::optional<AbsoluteTime> date;
    if (photoRow->contains(QStringLiteral("timestamp"))) {
        date = photoRow->value(QStringLiteral("timestamp")).toDouble() - kAbsoluteTimeIntervalSince1970;
    }
    const auto coordinate = [photoRow](const char* key) {
        const QVariant value = photoRow->value(QLatin1String(key));
        return value.isValid() ? value.toDouble() : std::numeric_limits<double>::quiet_NaN();
    };
    const double latitude = coordinate("latitude");
    const double longitude = coordinate("longitude");
    const long long orientation = IntegerValue(photoRow->value(QStringLiteral("orientation")));
    const long long colorProfileNumber = IntegerValue(photoRow->value(QStringLiteral("colorProfileID")));

    // The instances and their decoded metadata.
    std::optional<QVariantMap> primary;
    QList<QVariantMap> others;
    const auto instanceRows = database.executeRawSQLStatement(Format(
        "           SELECT photos_instances.source_pid AS sourcePID, source_metadata AS sourceMetadata, headers, blob_data AS blobData, bid           FROM photos_instances           LEFT JOIN photo_instance_blobs ON photo_instance_blobs.user_id = photos_instances.user_id AND photo_instance_blobs.source_pid = photos_instances.source_pid           WHERE pid = X'%@'         ",
        pidText));
    if (instanceRows) {
        for (const QVariantMap& row : *instanceRows) {
            QVariantMap metadata = MetadataFromInstanceRow(row);
            if (metadata.isEmpty()) {
                continue;
            }
            const QVariant bid = row.value(QStringLiteral("bid"));
            if (bid.typeId() == QMetaType::QByteArray && bid.toByteArray() == primaryIdentifier) {
                if (primary) {
                    LOG_WARNING("Duplicate primary photo instance for photo with PID '%@'", pid);
                } else {
                    primary = std::move(metadata);
                }
            } else {
                others.append(std::move(metadata));
            }
        }
    }
    const QVariantMap* primaryMetadata = primary ? &*primary : nullptr;
    const auto lookup = [&](const char* key, QMetaType::Type type) {
        return ValueOfType(MetadataObjectForKey(primaryMetadata, others, QLatin1String(key)), type);
    };

    // The JP2 entry, through a temporary file.
    const auto entry = backingText.isEmpty()
        ? entries.cend()
        : entries.constFind(Format("%@/%@.jp2", backingText.left(2), backingText));
    if (entry == entries.cend()) {
        LOG_ERROR("Missing backing for photo with PID '%@'", pid);
        return false;
    }
    const TemporaryFile temporary;
    if (!entry.value()->extractFile(entry.key(), temporary.path())) {
        LOG_ERROR("Failed extracting backing for photo with PID '%@'", pid);
        return false;
    }

    MallocBuffer jpeg;
    {
        QByteArray jp2;
        QFile file(temporary.path());
        if (file.open(QIODevice::ReadOnly)) {
            jp2 = file.readAll();
        }
        if (JPEGDataCreateFromJPEG2000Data(jp2.constData(), static_cast<size_t>(jp2.size()), &jpeg)
            != 0) {
            LOG_ERROR("Failed transcoding photo with PID '%@'", pid);
            return false;
        }
    }

    // The metadata segments.
    JPEGMetadata record{};
    const QByteArray comment = lookup("TEXT", QMetaType::QByteArray).toByteArray();
    SetPayload(comment, &record.comment, &record.commentLength);
    const ColorProfileChoice profile = ChooseColorProfile(colorProfileNumber, lookup("ICC", QMetaType::QByteArray));
    const auto orientation16 = static_cast<uint16_t>(orientation);
    const QByteArray exif = RewriteEXIFData(lookup("EXIF", QMetaType::QByteArray).toByteArray(), orientation16, date,
        profile.sRGB, latitude, longitude);
    SetPayload(exif, &record.exif, &record.exifLength);
    QByteArray xmp;
    const QVariant storedXMP = lookup("XMP", QMetaType::QByteArray);
    if (storedXMP.isValid()) {
        xmp = RewriteXMPData(storedXMP.toByteArray(), orientation16, date, profile.sRGB, latitude, longitude);
        SetPayload(xmp, &record.xmp, &record.xmpLength);
    }
    const QByteArray irb = lookup("IRB", QMetaType::QByteArray).toByteArray();
    SetPayload(irb, &record.irb, &record.irbLength);
    SetPayload(profile.icc, &record.icc, &record.iccLength);

    MallocBuffer output;
    if (JPEGDataCreateWithMetadata(jpeg.data.get(), jpeg.length, &record, &output) != 0) {
        LOG_ERROR("Failed building JPEG file for photo with PID '%@'", pid);
        return false;
    }

    // The file name: the stored file path's last component less its extension, else the PID.
    QString base = pidText;
    const QVariant filePath = lookup("filePath", QMetaType::QString);
    if (filePath.isValid()) {
        // The path ends at its first NUL, as a C string of it would.
        QString path = filePath.toString();
        const qsizetype terminator = path.indexOf(QChar(u'\0'));
        if (terminator >= 0) {
            path.truncate(terminator);
        }
        base = DeletingPathExtension(LastPathComponent(path));
        if (base.isEmpty() || base == QStringLiteral("/")) {
            base = pidText;
        }
    }

    // Written atomically: the file appears under its name only once complete.
    QSaveFile file(FreeFilePath(folder, base));
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(static_cast<const char*>(output.data.get()), static_cast<qint64>(output.length))
            == static_cast<qint64>(output.length)
        && file.commit();
    if (!written) {
        file.cancelWriting();
        LOG_ERROR("Failed writing JPEG file for photo with PID '%@'", pid);
        return false;
    }
    return true;
}

} // namespace

void CorvaneArchive::exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos, const QString& path,
    CorvaneExportProgressBlock progressBlock, CorvaneExportCompletionBlock completionBlock)
{
    // An archive serves one export at a time: its connection, ZIP readers and the
    // interpreter take no locks of their own.
    // The completion is posted only once the job has ended: an export exists until its
    // completion has run, and the completion may well start the next one.
    auto failures = std::make_shared<QList<std::shared_ptr<CorvanePhoto>>>();
    const bool started = m_exportJob->start(
        [this, photos, path, progressBlock, failures] { *failures = _exportPhotos(photos, path, progressBlock); },
        [completionBlock, failures] { PostToMainThread([completionBlock, failures] { completionBlock(*failures); }); });
    if (!started) {
        LOG_WARNING("An export is already running: the export of %i photos to \"%@\" is refused",
            static_cast<int>(photos.size()), path);
        PostToMainThread([completionBlock] { completionBlock({}); });
    }
}

QList<std::shared_ptr<CorvanePhoto>> CorvaneArchive::_exportPhotos(const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const QString& path, const CorvaneExportProgressBlock& progressBlock)
{
    QList<std::shared_ptr<CorvanePhoto>> failures;
    const QDir folder(path);
    const qsizetype count = photos.size();
    for (qsizetype i = 0; i < count && !m_exportJob->isCancelled(); ++i) {
        const double progress = static_cast<double>(i + 1) / static_cast<double>(count);
        PostToMainThread([progressBlock, progress] { progressBlock(progress); });
        if (!ExportPhoto(connection(), files(), *photos[i], folder)) {
            failures.append(photos[i]);
        }
    }
    return failures;
}
