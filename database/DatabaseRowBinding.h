// Between SQLite values and the values of mapped objects, by column type: rows read into an
// object's storage block, values bound from it or from a given value, and the small pieces
// that every statement of the object operations shares (the guards that reset or finalize a
// statement on every path, and the error text of a failure).
//
//   type     read from the row                               bound as
//   int      low 32 bits of the value; NULL reads 0          32-bit integer
//   double   the value; NULL reads 0.0                       double
//   string   strict UTF-8 (invalid bytes read as no value)   the stored UTF-16 text, no copy
//   URL      the text read strictly as a URL (no value       its fully encoded text, copied
//            when invalid), so every bound URL reads back
//   date     seconds since 2001; NULL and the no-date        seconds since 2001
//            sentinel 3061152000.0 read as no date
//   data     a copy of the blob; a zero-length blob reads    the stored bytes, no copy
//            as no value
//
// A text or blob longer than SQLite's length limit is refused with SQLITE_TOOBIG.
#pragma once

#include "DatabaseConnection.h"
#include "DatabaseSQLTable.h"
#include "UniqueHandle.h"

#include <QByteArray>
#include <QVariant>

#include <cstddef>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class DatabaseObject;

// A date column holding this many seconds reads as no date, as NULL does.
inline constexpr double kDatabaseNoDateSentinel = 3061152000.0;

// Copies the current row's columns 1 to n into the storage block of a definition's object;
// the modified flag and the row id are not touched.
void ReadRowIntoStorage(sqlite3_stmt* statement, std::byte* storage, const DatabaseSQLTableDefinition& table);

// Binds the value that storage holds for the column as the parameter (from 1). Texts and
// blobs are bound without copies: the block must stay unchanged until the statement has been
// stepped and reset. The binding's SQLite code.
int BindColumnValue(sqlite3_stmt* statement, const std::byte* storage, const DatabaseSQLColumnDefinition& column,
    int parameter);

// Binds a given value (a number for int and double columns, nil binding 0, 0.0 or NULL); a
// value of another kind is a broken precondition. value must outlive the step.
int BindColumnObject(sqlite3_stmt* statement, const QVariant& value, const DatabaseSQLColumnDefinition& column,
    int parameter);

// Whether column 0 holds a row id an object can stand for: an integer of 32 bits other than 0
// (0 is a new object's id; a real or a text would be read as another row's id).
bool DatabaseIsObjectRowID(sqlite3_stmt* statement, int column);

// The text that the failure line of code carries: SQLite's message when the connection's last
// error is that code, else SQLite's text for the code; SQLITE_RANGE that the object store gave
// itself is a row id that no object can hold (kDatabaseRowIDRangeText).
QByteArray DatabaseErrorText(sqlite3* database, int code);
inline constexpr char kDatabaseRowIDRangeText[] = "row id is no 32-bit integer other than 0";
// A definition whose class was never entered, refused when the process goes on: no object of
// it can be made (SQLITE_MISUSE).
inline constexpr char kDatabaseNoFactoryText[] = "no factory is entered for the row class";

// The first failure of an operation: its code and the error text at that moment (later
// clean-up statements would overwrite the connection's message).
struct DatabaseFailure {
    int code = 0;
    QByteArray text;

    // Keeps failed unless a failure is recorded already; 0 records nothing.
    void set(sqlite3* database, int failed);
    // A cached statement that could not be had: the compile error left on the connection.
    void setCompileFailure(sqlite3* database);
    // A failure the object store found itself, with its own text.
    void setText(int failed, const char* failureText);
    bool failed() const { return code != 0; }
};

// A new object of the definition's class from the current row: row id from column 0 and the
// storage block from the others. nullptr after recording why: a row id that no object can
// hold (SQLITE_RANGE) or a class that was never entered (refused, then SQLITE_MISUSE), each
// with its own text.
std::shared_ptr<DatabaseObject> DatabaseObjectFromRow(sqlite3_stmt* statement, const DatabaseSQLTable& table,
    DatabaseFailure& failure);
// DatabaseConnection::_executeSelectStatement, recording why a row gave no object.
int DatabaseSelectObjects(sqlite3_stmt* statement, const DatabaseSQLTable& table, DatabaseObjectList& results,
    DatabaseFailure& failure);

// Resets a cached statement and clears its bindings when it goes.
class DatabaseCachedStatementUse {
public:
    explicit DatabaseCachedStatementUse(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    ~DatabaseCachedStatementUse();
    DatabaseCachedStatementUse(const DatabaseCachedStatementUse&) = delete;
    DatabaseCachedStatementUse& operator=(const DatabaseCachedStatementUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// A statement compiled for one call, finalized when it goes.
class DatabaseCallStatement {
public:
    DatabaseCallStatement(sqlite3* database, const QByteArray& text);
    DatabaseCallStatement(const DatabaseCallStatement&) = delete;
    DatabaseCallStatement& operator=(const DatabaseCallStatement&) = delete;

    sqlite3_stmt* get() const { return m_statement.get(); }
    // 0, or the code of the failed compilation.
    int result() const { return m_result; }

private:
    UniqueHandle<sqlite3_stmt, FinalizeStatementCallBack> m_statement;
    int m_result = 0;
};
