// Archive folders written by the tests: the archive database (the tables and columns that
// opening and export read) and ZIP files beside it whose entries are the caller's bytes.
//
// Column values are QVariants: an invalid QVariant writes NULL, a QByteArray a blob, a
// QString a text, a double a real and any integer an integer, so a test can store NULLs and
// values of unexpected kinds wherever it likes. Fields that are std::optional fall back to a
// sensible default when left empty.
#pragma once

#include "ZipFixture.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

struct ArchiveFixtureOwner {
    QVariant email = QStringLiteral("ada@example.com");
    QVariant firstName = QStringLiteral("Ada");
    QVariant lastName = QStringLiteral("Lovelace");
    QVariant timezone = QStringLiteral("Europe/London");
};

struct ArchiveFixtureSource {
    QVariant uuid = QByteArray("source-uuid-0001");
    QVariant sourceType = 1; // enum_id in sources__source_type
    QVariant deviceType = 1; // enum_id in sources__device_type
    QVariant sourceName = QStringLiteral("Phone backup");
    QVariant deviceName = QStringLiteral("Ada's phone");
};

// One row of photos_instances, with its photo_instance_blobs row when blobData is given.
struct ArchiveFixtureInstance {
    std::optional<QVariant> bid;        // default: the photo's primary identifier (first 16 bytes of its backing)
    std::optional<QVariant> sourceUuid; // default: the first source's uuid
    std::optional<QVariant> sourcePid;  // default: the pid followed by the instance's index
    QVariant userId = 1;
    QVariant sourceMetadata; // the stored (pickled) metadata blobs
    QVariant headers;
    std::optional<QVariant> blobData; // given: a photo_instance_blobs row keyed like the instance
};

struct ArchiveFixturePhoto {
    QVariant pid;
    QVariant timestamp = 1500000000; // Unix seconds
    QVariant year = 2017;
    QVariant backing;
    QVariant visibility = 0;
    QVariant latitude;
    QVariant longitude;
    QVariant orientation;
    QVariant colorProfileId;
    QList<ArchiveFixtureInstance> instances = {ArchiveFixtureInstance{}};
    // Given: the bytes of the photo's JP2 entry, stored in zipFile under the name that its
    // backing gives (ArchiveFixtureEntryName).
    std::optional<QByteArray> jp2;
    QString zipFile = QStringLiteral("photos-1.zip");
};

// A ZIP file of its own, or more entries for a ZIP file that photos fill (same name): these
// entries follow the photos' entries.
struct ArchiveFixtureZip {
    QString fileName;
    QList<ZipFixtureEntry> entries;
};

struct ArchiveFixture {
    QString databaseName = QStringLiteral("Archive.sqlite");
    QList<ArchiveFixtureOwner> owners = {ArchiveFixtureOwner{}};
    QList<ArchiveFixtureSource> sources = {ArchiveFixtureSource{}};
    QMap<int, QString> sourceTypes = {{1, QStringLiteral("iphone")}, {2, QStringLiteral("web")}};
    QMap<int, QString> deviceTypes = {{1, QStringLiteral("phone")}, {2, QStringLiteral("computer")}};
    QList<ArchiveFixturePhoto> photos;
    QList<ArchiveFixtureZip> zips;
};

// Writes the database and the ZIP files into folder (which must exist); the database's path,
// or a null text when anything could not be written.
QString WriteArchive(const QString& folder, const ArchiveFixture& archive);

// The JP2 entry name of a backing: "<first byte>/<whole backing>.jp2" in lowercase hexadecimal.
QByteArray ArchiveFixtureEntryName(const QByteArray& backing);

// Runs statements on a database written by WriteArchive (to damage it, for instance).
bool ExecuteArchiveSQL(const QString& databasePath, const QString& sql);
