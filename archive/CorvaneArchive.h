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

#include <memory>

class CorvanePhoto;
class CorvaneUser;
class DatabaseConnection;
class MiniZip;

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

private:
    CorvaneArchive();
    struct Private;
    std::unique_ptr<Private> d;
};
