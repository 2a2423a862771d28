/*
 * Prepares a database file for a set of table definitions: it creates missing tables and indices
 * and refuses a file whose stored ones differ. The calls that start from classes or a schema turn
 * their input into a list of definitions and end in initializeDatabaseAtPathUsingSQLTables(). That
 * call checks the definitions, opens the file and hands the connection to InitialiseTables().
 * There, inside one transaction, the CREATE texts kept in sqlite_master are compared with the
 * expected ones. A failure on the way leaves the transaction uncommitted, and the result is false.
 */
#include "DatabaseConnection.h"

#include "DatabaseSQLTable.h"
#include "DatabaseSchema.h"
#include "Format.h"
#include "Logging.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

namespace {

using SQLTexts = QHash<QString, QString>; // name -> stored CREATE text

// sqlite3_exec calls this once for each row, with the name in values[0] and the CREATE text in
// values[1], as both SELECTs order them. The context is the SQLTexts to fill.
int CollectSQL(void* context, int, char** values, char**)
{
    if (values[0] && values[1]) {
        static_cast<SQLTexts*>(context)->insert(QString::fromUtf8(values[0]), QString::fromUtf8(values[1]));
    }
    // Any other result would make sqlite3_exec stop and return SQLITE_ABORT.
    return 0;
}

int CollectTableSQLCallback(void* context, int count, char** values, char** names)
{
    return CollectSQL(context, count, values, names);
}

int CollectIndexSQLCallback(void* context, int count, char** values, char** names)
{
    return CollectSQL(context, count, values, names);
}

int Execute(sqlite3* database, const char* sql, int (*callback)(void*, int, char**, char**) = nullptr,
    void* context = nullptr)
{
    return sqlite3_exec(database, sql, callback, context, nullptr);
}

// Creates what the database lacks and checks what it has, all in one immediate transaction;
// 0 or the code that ended the work. Nothing here waits for a lock held elsewhere.
int InitialiseTables(sqlite3* database, const QList<DatabaseSQLTable>& tables, const QString& extraSQLStatements)
{
    // IMMEDIATE takes the write lock now, so no other connection can create a table between the
    // reading of sqlite_master and the CREATE statements below.
    int code = Execute(database, "BEGIN IMMEDIATE TRANSACTION");
    if (code != SQLITE_OK) {
        return code;
    }
    // Read once, before anything is created.
    SQLTexts existingTables;
    SQLTexts existingIndices;
    code = Execute(database, "SELECT name,sql FROM sqlite_master WHERE type='table'", CollectTableSQLCallback,
        &existingTables);
    if (code != SQLITE_OK) {
        return code;
    }
    // Indices that SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql, so there is no
    // text to compare.
    code = Execute(database, "SELECT name,sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL",
        CollectIndexSQLCallback, &existingIndices);
    if (code != SQLITE_OK) {
        return code;
    }
    for (const DatabaseSQLTable& table : tables) {
        const auto stored = existingTables.constFind(table->name);
        if (stored == existingTables.cend()) {
            code = Execute(database, table->createStatement.constData());
            if (code != SQLITE_OK) {
                return code;
            }
        } else {
            const QString expected = QString::fromUtf8(table->createStatement);
            // The texts are compared character by character: a changed column, but also a changed
            // space, counts as incompatible. Nothing is altered or migrated.
            if (*stored != expected) {
                LOG_ERROR("Database is already initialized with incompatible table:\n%@\n%@", *stored, expected);
                return SQLITE_ERROR;
            }
        }
        for (const QStringList& columns : table->propertyIndices) {
            // For a table Item and the columns a and b this gives the name Item_a_b and the text
            // CREATE INDEX Item_a_b ON Item (a,b). existingIndices is not updated here, so two
            // column lists must not join to the same name.
            const QString name = Format("%@_%@", table->name, columns.join(QLatin1Char('_')));
            const QString statement = Format("CREATE INDEX %@ ON %@ (%@)", name, table->name,
                columns.join(QLatin1Char(',')));
            const auto storedIndex = existingIndices.constFind(name);
            if (storedIndex == existingIndices.cend()) {
                code = Execute(database, statement.toUtf8().constData());
                if (code != SQLITE_OK) {
                    return code;
                }
            } else if (*storedIndex != statement) {
                LOG_ERROR("Database is already initialized with incompatible index:\n%@\n%@", *storedIndex, statement);
                return SQLITE_ERROR;
            }
        }
    }
    // These run at each call, on a database that is already complete too, so they have to bear
    // repetition. They are inside the transaction and must not begin one of their own.
    if (!extraSQLStatements.isNull()) {
        code = Execute(database, extraSQLStatements.toUtf8().constData());
        if (code != SQLITE_OK) {
            return code;
        }
    }
    return Execute(database, "COMMIT TRANSACTION");
}

// The names the index statements are made of go into SQL unquoted, and sqlite3_exec runs every
// statement a text holds; a definition with columns but no create statement was refused when
// it was prepared. Refused at ABORT; false, whatever the threshold, before anything runs.
bool IsRunnable(const DatabaseSQLTableDefinition& table)
{
    bool runnable = DatabaseSQLIsPlainIdentifier(table.name)
        && (table.sqlColumns.isEmpty() || !table.createStatement.isNull());
    for (const QStringList& columns : table.propertyIndices) {
        for (const QString& column : columns) {
            runnable = runnable && DatabaseSQLIsPlainIdentifier(column);
        }
    }
    if (!runnable) {
        LOG_CONDITION_FAILED();
    }
    return runnable;
}

} // namespace

bool DatabaseConnection::initializeDatabaseAtPathUsingSQLTables(const QString& path,
    const QList<DatabaseSQLTable>& tables, const QString& extraSQLStatements)
{
    // All definitions are checked before the file is opened, so a refused one leaves no new file
    // behind.
    for (const DatabaseSQLTable& table : tables) {
        if (!table) {
            LOG_CONDITION_FAILED();
            return false;
        }
        if (!IsRunnable(*table)) {
            return false;
        }
    }
    // Closing a connection whose transaction is still open rolls the work back.
    auto [database, code] = OpenSQLiteDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* const raw = database.get();
    if (code == SQLITE_OK) {
        code = InitialiseTables(raw, tables, extraSQLStatements);
    }
    if (code != SQLITE_OK) {
        LOG_ERROR("Failed initializing database at \"%@\": %s (%i)", path, sqlite3_errmsg(raw), code);
        return false;
    }
    return true;
}

bool DatabaseConnection::initializeDatabaseAtPathUsingObjectClasses(const QString& path,
    const std::optional<QList<const QMetaObject*>>& classes, const QString& extraSQLStatements)
{
    QList<DatabaseSQLTable> tables;
    for (const DatabaseSQLTable& table : DatabaseSQLTableRegistry::shared().definitions()) {
        // No list at all takes every registered table; an empty list takes none, and then just the
        // extra statements run. A class without a registered table is passed over silently.
        if (!classes || classes->contains(table->objectClass)) {
            tables.append(table);
        }
    }
    return initializeDatabaseAtPathUsingSQLTables(path, tables, extraSQLStatements);
}

bool DatabaseConnection::initializeDatabaseAtPath(const QString& path)
{
    return initializeDatabaseAtPathUsingObjectClasses(path, std::nullopt, QString());
}

bool DatabaseConnection::initializeDatabaseAtPathUsingSchema(const QString& path,
    const QList<std::shared_ptr<DatabaseSchemaTable>>& schema, const QString& extraSQLStatements)
{
    QList<DatabaseSQLTable> tables;
    tables.reserve(schema.size());
    for (const std::shared_ptr<DatabaseSchemaTable>& table : schema) {
        // A refused schema table is null: it goes on as no definition, which the call refuses.
        tables.append(table ? table->sqlTable() : DatabaseSQLTable());
    }
    return initializeDatabaseAtPathUsingSQLTables(path, tables, extraSQLStatements);
}
