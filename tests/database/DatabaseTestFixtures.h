// What the object store's tests share: database files made in a temporary folder, a
// connection to one with the tables of some definitions created, direct SQL beside the
// connection under test, and a recorder of log lines.
#pragma once

#include "DatabaseConnection.h"
#include "DatabaseSQLTable.h"
#include "Logging.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <initializer_list>
#include <memory>
#include <vector>

using DatabaseDirectHandle = UniqueHandle<sqlite3, sqlite3_close>;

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

// Collects every message from VERBOSE upwards while it lives.
class DatabaseLogRecorder {
public:
    DatabaseLogRecorder() : m_savedLevel(LogGetLevel())
    {
        LogSetLevel(kLogLevel_Verbose);
        LogSetCallback(
            [](LogLevel level, const QString& message, void* context, AbsoluteTime) {
                static_cast<DatabaseLogRecorder*>(context)->m_lines.push_back({level, message});
            },
            this);
    }
    ~DatabaseLogRecorder()
    {
        LogSetCallback(nullptr, nullptr);
        LogSetLevel(m_savedLevel);
    }
    DatabaseLogRecorder(const DatabaseLogRecorder&) = delete;
    DatabaseLogRecorder& operator=(const DatabaseLogRecorder&) = delete;

    std::vector<QString> at(LogLevel level) const
    {
        std::vector<QString> messages;
        for (const Line& line : m_lines) {
            if (line.level == level) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }
    bool empty() const { return m_lines.empty(); }
    void clear() { m_lines.clear(); }

private:
    struct Line {
        LogLevel level;
        QString message;
    };
    LogLevel m_savedLevel;
    std::vector<Line> m_lines;
};
