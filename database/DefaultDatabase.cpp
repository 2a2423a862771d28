#include "DatabaseConnection.h"

#include <QDir>

QString DatabaseConnection::defaultDatabasePath()
{
    // Fixed by the first call, whichever thread makes it; later changes of the current
    // directory do not move the database.
    static const QString path = QDir(QDir::currentPath()).filePath(QStringLiteral("Database.db"));
    return path;
}
