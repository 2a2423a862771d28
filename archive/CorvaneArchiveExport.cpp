// One photo's road through the export, stage by stage.
#include "CorvaneArchiveExport.h"

#include "CorvaneArchive.h"

#include "ArrayExtensions.h"
#include "ColorProfiles.h"
#include "CorvanePhoto.h"
#include "DatabaseConnection.h"
#include "ExportInstanceRows.h"
#include "HexString.h"
#include "JPEGEncoding.h"
#include "JPEGMetadata.h"
#include "Logging.h"
#include "MetadataBridge.h"
#include "MetadataRewriting.h"
#include "MiniZip.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace {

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

MiniZip* ExportZipReaders::readerFor(const QString& entry) const
{
    const auto found = m_entries.constFind(entry);
    return found == m_entries.cend() ? nullptr : found.value().get();
}

std::optional<quint64> ExportZipReaders::statedSize(const QString& entry) const
{
    MiniZip* const reader = readerFor(entry);
    return reader ? reader->uncompressedSizeOfFile(entry) : std::nullopt;
}

bool ExportLocate(ExportZipReaders& readers, PhotoExport& photo)
{
    photo.entryName = CorvaneArchive::entryNameForBacking(photo.photo->backing());
    if (photo.entryName.isNull() || !readers.contains(photo.entryName)) {
        LOG_ERROR("Missing backing for photo with PID '%@'", photo.pid);
        return false;
    }
    // An entry whose size cannot be read fails in extraction, with the reader's line.
    photo.entrySize = readers.statedSize(photo.entryName).value_or(0);
    return true;
}

bool ExportExtract(ExportZipReaders& readers, PhotoExport& photo)
{
    MiniZip* const reader = readers.readerFor(photo.entryName);
    bool extracted = false;
    try {
        extracted = reader && reader->extractFileData(photo.entryName, photo.jp2);
    } catch (const std::bad_alloc&) {
        // An entry that the memory cannot hold now fails alone.
    }
    if (!extracted) {
        photo.jp2 = QByteArray();
        LOG_ERROR("Failed extracting backing for photo with PID '%@'", photo.pid);
        return false;
    }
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
    // The JPEG is the transcode's own.
    if (JPEGDataCreateWithMetadataOfOwnEncoding(jpeg.data.get(), jpeg.length, &record, &photo.file) != 0) {
        LOG_ERROR("Failed building JPEG file for photo with PID '%@'", photo.pid);
        return false;
    }
    return true;
}

void ExportName(ExportDestination& destination, PhotoExport& photo)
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
    photo.base = base;
    photo.fileName = destination.freeFileName(base);
}

bool ExportStore(ExportDestination& destination, PhotoExport& photo)
{
    const MallocBuffer bytes = std::exchange(photo.file, MallocBuffer());
    if (destination.isFull()) {
        photo.storeError = ENOSPC;
        return true;
    }
    // A photo not stored fails at the write, on the job thread, so that its line comes in the
    // photos' order.
    photo.stored = ExportStoredFile::create(destination.descriptor(), bytes.data.get(), bytes.length,
        ExportStoredFile::Kind::Unnamed, &photo.storeError);
    return true;
}

bool ExportWrite(ExportDestination& destination, PhotoExport& photo)
{
    int error = photo.storeError;
    bool written = false;
    // The photos after one that found no room fail with it, whether stored or not.
    if (photo.stored && !destination.isFull()) {
        for (;;) {
            const ExportStoredFile::Naming naming = photo.stored->name(photo.fileName, &error);
            if (naming != ExportStoredFile::Naming::Taken) {
                written = naming == ExportStoredFile::Naming::Named;
                break;
            }
            // Another program created a file of that name since it was chosen.
            photo.fileName = destination.freeFileName(photo.base);
        }
    }
    if (!written) {
        if (ExportIsNoRoom(error)) {
            destination.setFull();
        }
        LOG_ERROR("Failed writing JPEG file for photo with PID '%@'", photo.pid);
        return false;
    }
    photo.stored.reset();
    return true;
}
