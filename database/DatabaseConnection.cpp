#include "DatabaseConnection.h"

#include <sqlite3.h>

struct DatabaseConnection::Private {
    sqlite3* database = nullptr;
};

std::size_t RawSQLKeyHash::operator()(const QVariant&) const { return 0; }
bool RawSQLKeyEqual::operator()(const QVariant& a, const QVariant& b) const { return a == b; }

DatabaseConnection::DatabaseConnection() : d(std::make_unique<Private>()) { }

DatabaseConnection::~DatabaseConnection() = default;

std::shared_ptr<DatabaseConnection> DatabaseConnection::initWithDatabaseAtPath(const QString&, bool)
{
    return nullptr;
}

bool DatabaseConnection::openDatabaseAtPath(const QString&, bool) { return false; }

std::optional<QList<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString&) { return std::nullopt; }
std::optional<QList<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString&, RawSQLDictionaryRows)
{
    return std::nullopt;
}
std::optional<RawSQLKeyedRows<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString&,
    RawSQLDictionaryRows, const QString&)
{
    return std::nullopt;
}
std::optional<QList<RawSQLRowObject>> DatabaseConnection::executeRawSQLStatement(const QString&, const QMetaObject&)
{
    return std::nullopt;
}
std::optional<RawSQLKeyedRows<RawSQLRowObject>> DatabaseConnection::executeRawSQLStatement(const QString&,
    const QMetaObject&, const QString&)
{
    return std::nullopt;
}
std::optional<QList<QVariant>> DatabaseConnection::executeRawSQLStatement(const QString&, RawSQLValueRows)
{
    return std::nullopt;
}
std::optional<RawSQLKeyedRows<QVariant>> DatabaseConnection::executeRawSQLStatement(const QString&, RawSQLValueRows,
    const QString&)
{
    return std::nullopt;
}
bool DatabaseConnection::executeRawSQLStatements(const QString&) { return false; }
bool DatabaseConnection::vacuum() { return false; }
bool DatabaseConnection::backupToNewDatabaseAtPath(const QString&) { return false; }
sqlite3_stmt* DatabaseConnection::cachedStatement(const char*) { return nullptr; }
sqlite3* DatabaseConnection::rawHandle() const { return d->database; }
QString DatabaseConnection::description() const { return QString(); }

int DatabaseStepStatement(sqlite3_stmt* statement) { return sqlite3_step(statement); }
int OpenSQLiteDatabase(const QString&, int, sqlite3**) { return SQLITE_ERROR; }
int UTF8CollationCompare(void*, int, const void*, int, const void*) { return 0; }
