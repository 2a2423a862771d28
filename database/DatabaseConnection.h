// One connection to an SQLite database file, with the fixed settings of every connection of
// the object store (no SQLite-side mutex, the "utf8" collation, foreign keys), the cache of the
// object store's prepared statements, and raw SQL whose rows come back as dictionaries, as
// objects of a row class filled by property name, or as plain values.
//
// Failure: an opening that fails gives nullptr; a raw SQL statement that fails gives
// std::nullopt (a query without rows gives an empty container, never nullopt); the BOOL
// operations give false. Each failure has logged its one ERROR line first.
//
// Values of raw SQL are read by the storage class of each value in its row (not by the
// column's declared type): INTEGER as qint64 (the full 64 bits), FLOAT as double, TEXT as
// QString (up to its first NUL; invalid UTF-8 gives no value), BLOB as QByteArray; NULL and a
// zero-length blob give no value (an invalid QVariant).
//
// Threads: the handle is opened with SQLITE_OPEN_NOMUTEX and nothing here locks. A connection
// may move between threads, but only one thread may use it (and its statements) at a time.
#pragma once

#include "DatabaseSQLTable.h"
#include "SQLiteHandle.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QList>

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class DatabaseObject;

// Objects made from rows: new objects of the definition's class, owned by the caller.
using DatabaseObjectRef = std::shared_ptr<DatabaseObject>;
using DatabaseObjectList = QList<DatabaseObjectRef>;

// A row object of raw SQL: a new instance of the row class, owned by the result.
using RawSQLRowObject = std::shared_ptr<QObject>;

// Keys of key-column results compare like numbers, texts and bytes do: an integer and a
// floating-point value of the same number are one key; a text and bytes never equal a number.
struct RawSQLKeyHash {
    std::size_t operator()(const QVariant& key) const;
};
struct RawSQLKeyEqual {
    bool operator()(const QVariant& a, const QVariant& b) const;
};

// A key-column result: key value -> row. A later row with an equal key replaces the earlier
// one; a row without a key (no such column, or a key that reads as no value) is left out.
template <typename Row>
using RawSQLKeyedRows = std::unordered_map<QVariant, Row, RawSQLKeyHash, RawSQLKeyEqual>;

// Row classes other than a QObject class: dictionary rows (column name -> value; a column
// without a value has no entry, and of two columns of one name the later decides), or no
// row class, where a row is the value of its last column that is not the key column (the
// null object, QVariant(nullptr), when it has no such column; an invalid QVariant when that
// value is no value).
struct RawSQLDictionaryRows {};
struct RawSQLValueRows {};
inline constexpr RawSQLDictionaryRows kRawSQLDictionaryRows{};
inline constexpr RawSQLValueRows kRawSQLValueRows{};

class DatabaseSchemaTable;

class DatabaseConnection : public QObject {
    Q_OBJECT

public:
    // Opens the database at path, read-write or read-only; never creates the file. A null
    // path opens a private temporary database that is gone when the connection is destroyed.
    // nullptr after "Failed opening database at ..." when the open fails or the file is no
    // SQLite database.
    static std::shared_ptr<DatabaseConnection> initWithDatabaseAtPath(const QString& path = QString(),
        bool readWrite = true);

    ~DatabaseConnection() override;

    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // ---- Transactions, pragmas and user version (DatabaseTransactions.cpp), database
    // initialisation (DatabaseInitialisation.cpp), the default database (DefaultDatabase.cpp)

    // Nestable transactions over savepoints that all carry one name: each begin pushes one,
    // each commit or rollback ends the innermost, and only the outermost ends the
    // transaction. Every begin that succeeded is to be ended by exactly one commit or
    // rollback on this connection. A rollback that fails leaves the savepoint in place.
    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();

    // Sets a pragma and runs exactly that one statement. The name is an SQL name, optionally
    // behind a schema name ("main.user_version"); the value's text (a number's decimal text,
    // a text unchanged) is a whole number, an SQL name or a quoted SQL text ('it''s'), which
    // stays a text whatever it starts with. Anything else is refused with an ERROR line and
    // runs nothing. A name SQLite does not know is accepted without effect.
    bool setValueForPragma(const QVariant& value, const QString& pragma);

    // The pragma's one value, under its name; no value when it answers with no row or
    // several, when it fails, or when the name is no SQL name.
    QVariant valueForPragma(const QString& pragma);

    // The user version keeps the low 32 bits, as a signed number; it is read back widened
    // with its sign (-1 as 0xFFFFFFFFFFFFFFFF), and as 0x7FFFFFFFFFFFFFFF when it cannot be
    // read.
    bool writeUserVersion(quint64 version);
    quint64 readUserVersion();

    // Database initialisation. Each call opens the file on a
    // connection of its own (creating it when missing) and, in one immediate transaction,
    // creates every table and index of the definitions that the database lacks, checks that
    // every one it has was created by exactly the same text (ERROR lines with the stored text
    // and then the expected one), runs the extra statements (a null text: none) and commits.
    // Nothing is dropped or altered; on failure nothing of the call is kept, but a file the
    // call created stays. No lock held elsewhere is waited for: it fails the call (code 5).
    // A table or index column name that is no plain identifier, or a definition with columns
    // but no create statement (one that was refused when prepared), is a broken
    // precondition: the call runs nothing and fails.
    static bool initializeDatabaseAtPathUsingSQLTables(const QString& path, const QList<DatabaseSQLTable>& tables,
        const QString& extraSQLStatements);
    // The registry's definitions, in its order, of the given classes (std::nullopt: all).
    static bool initializeDatabaseAtPathUsingObjectClasses(const QString& path,
        const std::optional<QList<const QMetaObject*>>& classes, const QString& extraSQLStatements);
    // Every mapped class, no extra statements.
    static bool initializeDatabaseAtPath(const QString& path);
    // The definitions of the schema tables, in their order.
    static bool initializeDatabaseAtPathUsingSchema(const QString& path,
        const QList<std::shared_ptr<DatabaseSchemaTable>>& schema, const QString& extraSQLStatements);

    // "Database.db" in the current directory at the first call, the same path ever after.
    static QString defaultDatabasePath();

    // The one shared connection to the default database, opened once the file is
    // initialised for every mapped class; nullptr when that fails, which is not kept: the
    // next call tries again. Any thread may make the first call; the connection itself
    // serves one thread at a time. Once opened it is kept (never destroyed, not even at
    // exit) until the process has ended.
    static std::shared_ptr<DatabaseConnection> defaultDatabaseConnection();

    // Rows as dictionaries, in the order SQLite produces them.
    std::optional<QList<QVariantMap>> executeRawSQLStatement(const QString& sql);
    std::optional<QList<QVariantMap>> executeRawSQLStatement(const QString& sql, RawSQLDictionaryRows rowClass);
    std::optional<RawSQLKeyedRows<QVariantMap>> executeRawSQLStatement(const QString& sql,
        RawSQLDictionaryRows rowClass, const QString& primaryKey);

    // Rows as new objects of rowClass: a QObject subclass with a Q_INVOKABLE default
    // constructor, on which every result column (but the key column) is set with
    // setProperty() under the column's name; a column without a value resets the property
    // (a null QString, a null QByteArray, an invalid QVariant). A column name that is not a
    // declared property of rowClass is a broken precondition.
    std::optional<QList<RawSQLRowObject>> executeRawSQLStatement(const QString& sql, const QMetaObject& rowClass);
    std::optional<RawSQLKeyedRows<RawSQLRowObject>> executeRawSQLStatement(const QString& sql,
        const QMetaObject& rowClass, const QString& primaryKey);

    // Without a row class: one value per row (see RawSQLValueRows).
    std::optional<QList<QVariant>> executeRawSQLStatement(const QString& sql, RawSQLValueRows rowClass);
    std::optional<RawSQLKeyedRows<QVariant>> executeRawSQLStatement(const QString& sql, RawSQLValueRows rowClass,
        const QString& primaryKey);

    // Runs every statement of sql in turn, ignoring rows; no transaction around them, so the
    // statements before a failing one stay done. An empty text succeeds at once.
    bool executeRawSQLStatements(const QString& sql);

    bool vacuum();

    // Copies this database into the file at path (created when missing, replaced otherwise).
    bool backupToNewDatabaseAtPath(const QString& path);

    // The object store's prepared statement for a fixed, NUL-terminated statement text,
    // compiled on first use and kept until the connection is destroyed. The caller binds,
    // steps with DatabaseStepStatement(), then resets (and clears the bindings) and keeps the
    // text alive while it uses the statement. nullptr when the text does not compile on this
    // database; sqlite3_errcode()/sqlite3_errmsg() of rawHandle() then tell why.
    sqlite3_stmt* cachedStatement(const char* sql);

    sqlite3* rawHandle() const;

    // --- Mapped objects -------------------------------------------------------------------
    // Failure: false, nullptr, std::nullopt or 0 after the operation's one ERROR line; a
    // broken precondition ends the process (with the log threshold above ABORT it gives that
    // failure value without running anything). Lists of objects are never partial. Only an
    // integer row id of 32 bits other than 0 makes an object: any other value in the row id
    // column fails the fetch (SQLITE_RANGE). Values are
    // always bound as parameters; where clauses, join clauses and SQL tails are the caller's
    // SQL and go into the text as they stand.

    // Steps a prepared select to its end, appending one new object of the definition's class
    // per row. SQLITE_DONE when every row was read, else the failing code (SQLITE_RANGE for a
    // row id that an object cannot hold, SQLITE_MISUSE for a definition whose class was never
    // entered, after its refusal); neither resets nor clears the statement.
    int _executeSelectStatement(sqlite3_stmt* statement, const DatabaseSQLTable& table, DatabaseObjectList& results);

    // One object. insert and replace need a new object (row id 0), the others a stored one.
    // An insert or replace that stores no row (SQLite ignored it: a conflict rule, a trigger)
    // fails with code 19; a failed one leaves the connection in the transaction state it had
    // before the call, inside the caller's transaction or outside any. Except where SQLite
    // itself rolls the whole transaction back, as a full disk, an I/O error or a lack of memory
    // can make it do: the caller's transaction is then ended with all its work undone, the
    // connection is outside any, and a "Failed taking back the insert" line precedes the
    // insert's own.
    bool insertObject(DatabaseObject* object);
    bool replaceObject(DatabaseObject* object);
    bool updateObject(DatabaseObject* object);
    bool updateObject(DatabaseObject* object, int rowID);
    bool refetchObject(DatabaseObject* object);
    bool deleteObject(DatabaseObject* object);
    bool _deleteObjectWithSQLTable(const DatabaseSQLTable& table, int rowID);

    // By table definition and column of that table. A nil value (an invalid QVariant, a
    // null text or bytes, an empty URL, a null date) matches NULL where a value may be nil.
    bool hasObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID);
    DatabaseObjectRef fetchObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID);
    int hasObjectInSQLTableWithUniqueSQLColumn(const DatabaseSQLTable& table, const DatabaseSQLColumnDefinition& column,
        const QVariant& value);
    DatabaseObjectRef fetchObjectInSQLTableWithUniqueSQLColumn(const DatabaseSQLTable& table,
        const DatabaseSQLColumnDefinition& column, const QVariant& value);
    // extraWhereClause: null for none; limit: 0 for none.
    std::optional<DatabaseObjectList> fetchObjectsInSQLTableWithSQLColumnMatchingValues(const DatabaseSQLTable& table,
        const DatabaseSQLColumnDefinition& column, const QVariantList& values, const QString& extraWhereClause,
        uint64_t limit);
    std::optional<DatabaseObjectList> fetchObjectsInSQLTableWithSQLColumnMatchingValue(const DatabaseSQLTable& table,
        const DatabaseSQLColumnDefinition& column, const QVariant& value);
    std::optional<DatabaseObjectList> fetchObjectsInSQLTableWithSQLWhereClause(const DatabaseSQLTable& table,
        const QString& whereClause, uint64_t limit);
    // The rows of table that rows of joinedTable point to through joinedColumn, once per
    // pointing row; whereClause may be null.
    std::optional<DatabaseObjectList> fetchObjectsInSQLTableJoiningSQLTable(const DatabaseSQLTable& table,
        const DatabaseSQLTable& joinedTable, const DatabaseSQLColumnDefinition& joinedColumn,
        const QString& whereClause, uint64_t limit);
    std::optional<DatabaseObjectList> fetchObjectsInSQLTableWithSQL(const DatabaseSQLTable& table, const QString& sql);
    uint64_t countObjectsInSQLTable(const DatabaseSQLTable& table);
    uint64_t countObjectsInSQLTableWithSQLColumnMatchingValue(const DatabaseSQLTable& table,
        const DatabaseSQLColumnDefinition& column, const QVariant& value);
    std::optional<DatabaseObjectList> fetchAllObjectsInSQLTable(const DatabaseSQLTable& table);
    bool deleteAllObjectsInSQLTable(const DatabaseSQLTable& table);
    bool deleteObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID);
    bool deleteObjectsInSQLTableWithSQLColumnMatchingValue(const DatabaseSQLTable& table,
        const DatabaseSQLColumnDefinition& column, const QVariant& value);
    bool deleteObjectsInSQLTableWithSQLWhereClause(const DatabaseSQLTable& table, const QString& whereClause);

    // The same by mapped class (exactly that class) and property name (case-sensitive); an
    // unmapped class, an unknown property, or a property without the unique option for the
    // unique operations, is a broken precondition.
    bool hasObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID);
    DatabaseObjectRef fetchObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID);
    int hasObjectOfClassWithUniqueProperty(const QMetaObject& objectClass, const QString& property,
        const QVariant& value);
    DatabaseObjectRef fetchObjectOfClassWithUniqueProperty(const QMetaObject& objectClass, const QString& property,
        const QVariant& value);
    std::optional<DatabaseObjectList> fetchObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass,
        const QString& property, const QVariant& value);
    std::optional<DatabaseObjectList> fetchObjectsOfClassWithPropertyMatchingValues(const QMetaObject& objectClass,
        const QString& property, const QVariantList& values, const QString& extraWhereClause, uint64_t limit);
    std::optional<DatabaseObjectList> fetchObjectsOfClassWithSQLWhereClause(const QMetaObject& objectClass,
        const QString& whereClause, uint64_t limit);
    // property is one of joinedClass's.
    std::optional<DatabaseObjectList> fetchObjectsOfClassJoiningObjectsOfClass(const QMetaObject& objectClass,
        const QMetaObject& joinedClass, const QString& property, const QString& whereClause, uint64_t limit);
    std::optional<DatabaseObjectList> fetchObjectsOfClassWithSQL(const QMetaObject& objectClass, const QString& sql);
    uint64_t countObjectsOfClass(const QMetaObject& objectClass);
    uint64_t countObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass, const QString& property,
        const QVariant& value);
    std::optional<DatabaseObjectList> fetchAllObjectsOfClass(const QMetaObject& objectClass);
    bool deleteAllObjectsOfClass(const QMetaObject& objectClass);
    bool deleteObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID);
    bool deleteObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass, const QString& property,
        const QVariant& value);
    bool deleteObjectsOfClassWithSQLWhereClause(const QMetaObject& objectClass, const QString& whereClause);

    QString description() const;

protected:
    DatabaseConnection();

    // Opens the handle with the flags readWrite selects; false after the failure line.
    bool openDatabaseAtPath(const QString& path, bool readWrite);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The text of NUL-terminated UTF-8 bytes, read strictly: a null text for no bytes or bytes that
// are not valid UTF-8 (no replacement characters); an empty, non-null text for "".
QString DatabaseStringFromUTF8(const char* text);

// A value of the statement's current row, read as raw SQL reads it (see the top of this file).
QVariant DatabaseColumnValue(sqlite3_stmt* statement, int column);

// The busy rule: steps the statement, and while SQLite answers SQLITE_BUSY retries up to 5
// times, 20 ms apart, logging each retry at VERBOSE. Returns the last step's result.
int DatabaseStepStatement(sqlite3_stmt* statement);

// How a statement is let go: by the statement cache, and by every owner of a statement
// compiled for one call.
void FinalizeStatementCallBack(sqlite3_stmt* statement);

// An opened connection: the handle SQLite handed back, also on failure, where it holds the
// reason; and 0, or the first failing SQLite code.
struct OpenedSQLiteDatabase {
    SQLiteHandle handle;
    int result = 0;
};

// Opens path (null: a private temporary database) with flags | SQLITE_OPEN_NOMUTEX, registers
// the "utf8" collation and turns on foreign keys.
OpenedSQLiteDatabase OpenSQLiteDatabase(const QString& path, int flags);

// The "utf8" collation: Unicode comparison without regard to case and without locale; -1, 0
// or 1. Bytes that are not valid UTF-8 compare after every valid text, and among themselves
// by their bytes.
int UTF8CollationCompare(void* context, int length1, const void* bytes1, int length2, const void* bytes2);
