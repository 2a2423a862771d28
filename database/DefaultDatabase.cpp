#include "DatabaseConnection.h"

#include <QDir>

#include <mutex>

QString DatabaseConnection::defaultDatabasePath()
{
    // Fixed by the first call, whichever thread makes it; later changes of the current
    // directory do not move the database.
    static const QString path = QDir(QDir::currentPath()).filePath(QStringLiteral("Database.db"));
    return path;
}

std::shared_ptr<DatabaseConnection> DatabaseConnection::defaultDatabaseConnection()
{
    static std::mutex lock;
    static std::shared_ptr<DatabaseConnection> connection;
    std::lock_guard guard(lock);
    if (connection) {
        return connection;
    }
    // A failure is not kept: the next call initialises and opens again.
    const QString path = defaultDatabasePath();
    if (initializeDatabaseAtPath(path)) {
        connection = initWithDatabaseAtPath(path);
    }
    return connection;
}
