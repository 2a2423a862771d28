#include "DatabaseConnection.h"

#include <QDir>

#include <mutex>

// The default path, the default connection and its lock are made once and never destroyed:
// a thread may still be using them while the process exits, after static destructors began.

QString DatabaseConnection::defaultDatabasePath()
{
    // Fixed by the first call, whichever thread makes it; later changes of the current
    // directory do not move the database.
    static const QString* const path = new QString(QDir(QDir::currentPath()).filePath(QStringLiteral("Database.db")));
    return *path;
}

std::shared_ptr<DatabaseConnection> DatabaseConnection::defaultDatabaseConnection()
{
    static std::mutex* const lock = new std::mutex;
    static std::shared_ptr<DatabaseConnection>* const connection = new std::shared_ptr<DatabaseConnection>;
    std::lock_guard guard(*lock);
    if (*connection) {
        return *connection;
    }
    // A failure is not kept: the next call initialises and opens again.
    const QString path = defaultDatabasePath();
    if (initializeDatabaseAtPath(path)) {
        *connection = initWithDatabaseAtPath(path);
    }
    return *connection;
}
