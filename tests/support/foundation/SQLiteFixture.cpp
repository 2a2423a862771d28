/*
 * Wraps the raw SQLite calls so that a failure is reported through EXPECT_EQ and the test goes on.
 * Results are given to an owning handle before the check, so they are released on either path.
 */
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <QFile>

SQLiteDatabase OpenSQLiteFixture(const QString& path, int flags)
{
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &opened, flags, nullptr);
    // A failed open still hands out a connection, which holds the reason and must be closed.
    SQLiteDatabase database(opened);
    EXPECT_EQ(result, SQLITE_OK) << path.toStdString();
    return database;
}

SQLiteStatement PrepareSQLiteFixture(sqlite3* database, const char* sql)
{
    sqlite3_stmt* prepared = nullptr;
    // The length of -1 reads up to the terminating zero; just the first statement of the text is
    // compiled.
    const int result = sqlite3_prepare_v2(database, sql, -1, &prepared, nullptr);
    SQLiteStatement statement(prepared);
    EXPECT_EQ(result, SQLITE_OK) << sqlite3_errmsg(database) << " in " << sql;
    return statement;
}

void ExecuteSQLiteFixture(sqlite3* database, const char* sql)
{
    char* message = nullptr;
    const int result = sqlite3_exec(database, sql, nullptr, nullptr, &message);
    // SQLite allocates the message, so sqlite3_free must release it; it is null on success.
    const UniqueHandle<char, sqlite3_free> error(message);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error.get() : "") << " in " << sql;
}
