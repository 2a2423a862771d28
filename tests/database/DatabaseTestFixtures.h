// What the object store's tests share: database files made in a temporary folder, a
// connection to one with the tables of some definitions created, direct SQL beside the
// connection under test, and a recorder of log lines.
#pragma once

#include "DatabaseConnection.h"
#include "DatabaseSQLTable.h"
#include "LogCapture.h"
#include "Logging.h"
#include "SQLiteHandle.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <initializer_list>
#include <memory>
#include <vector>

using DatabaseDirectHandle = SQLiteHandle;

// A plain SQLite connection of the test's own, outside the code under test.
inline DatabaseDirectHandle DatabaseOpenDirect(const QString& path)
{
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                  nullptr),
        SQLITE_OK);
    return DatabaseDirectHandle(handle);
}

inline void DatabaseExecDirect(sqlite3* handle, const char* sql)
{
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
}

// A new database file holding the tables of the definitions, and a connection to it.
inline std::shared_ptr<DatabaseConnection> DatabaseOpenWithTables(const QString& path,
    std::initializer_list<DatabaseSQLTable> tables)
{
    {
        DatabaseDirectHandle handle = DatabaseOpenDirect(path);
        for (const DatabaseSQLTable& table : tables) {
            DatabaseExecDirect(handle.get(), table->createStatement.constData());
        }
    }
    auto connection = DatabaseConnection::initWithDatabaseAtPath(path);
    EXPECT_TRUE(connection);
    return connection;
}

// A threshold above ABORT, which lets the process go on after a broken precondition: a
// refusal must then stop its operation by itself.
inline constexpr LogLevel kDatabaseAboveAbort = static_cast<LogLevel>(kLogLevel_Abort + 1);

// Collects every message from VERBOSE upwards while it lives, from any thread.
class DatabaseLogRecorder : public LogCapture {
public:
    DatabaseLogRecorder()
        : LogCapture(kLogLevel_Verbose)
    {
    }

    std::vector<QString> at(LogLevel level) const
    {
        const QStringList found = messages(level);
        return {found.begin(), found.end()};
    }
    // Messages from WARNING upwards.
    std::vector<QString> problems() const
    {
        std::vector<QString> found;
        for (const LogLine& line : lines()) {
            if (line.level >= kLogLevel_Warning) {
                found.push_back(line.message);
            }
        }
        return found;
    }
    bool empty() const { return lines().isEmpty(); }

private:
    LogThreshold m_threshold{kLogLevel_Verbose};
};
