// Plain SQLite connections of the tests' own, outside the classes under test, for writing
// fixtures straight into a file and reading back what the code stored.
#pragma once

#include "SQLiteHandle.h"
#include "UniqueHandle.h"

#include <QString>

#include <sqlite3.h>

using SQLiteDatabase = SQLiteHandle;
using SQLiteStatement = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;

// The connection; a failed open is a failed expectation that names the path.
SQLiteDatabase OpenSQLiteFixture(const QString& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

// The prepared statement, or null after a failed expectation that names the text.
SQLiteStatement PrepareSQLiteFixture(sqlite3* database, const char* sql);

// Runs the statements; a failure is a failed expectation with SQLite's message.
void ExecuteSQLiteFixture(sqlite3* database, const char* sql);
