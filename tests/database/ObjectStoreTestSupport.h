// Helpers of the object store's tests beside the shared fixtures: a log recorder that threads
// may share, the rows of a query on a plain SQLite handle, and a comma-decimal locale.
#pragma once

#include "DatabaseTestFixtures.h"
#include "Logging.h"

#include <gtest/gtest.h>

#include "CommaLocale.h"
#include "SQLiteFixture.h"

#include <QLocale>
#include <QString>

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

struct RecordedLine {
    LogLevel level;
    QString message;
};

// Every message from VERBOSE upwards while it lives, from any thread.
class SharedLogRecorder {
public:
    SharedLogRecorder() : m_savedLevel(LogGetLevel())
    {
        LogSetLevel(kLogLevel_Verbose);
        LogSetCallback(&Record, this);
    }
    ~SharedLogRecorder()
    {
        LogSetCallback(nullptr, nullptr);
        LogSetLevel(m_savedLevel);
    }
    SharedLogRecorder(const SharedLogRecorder&) = delete;
    SharedLogRecorder& operator=(const SharedLogRecorder&) = delete;

    std::vector<QString> at(LogLevel level) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<QString> messages;
        for (const RecordedLine& line : m_lines) {
            if (line.level == level) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }
    // Messages from WARNING upwards.
    std::vector<QString> problems() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<QString> messages;
        for (const RecordedLine& line : m_lines) {
            if (line.level >= kLogLevel_Warning) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    static void Record(LogLevel level, const QString& message, void* context, AbsoluteTime)
    {
        auto* self = static_cast<SharedLogRecorder*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_lines.push_back({level, message});
    }

    LogLevel m_savedLevel;
    mutable std::mutex m_mutex;
    std::vector<RecordedLine> m_lines;
};

// The rows of a query, each its columns' texts joined by "|" (NULL as "NULL").
inline std::vector<std::string> QuerySQLite(sqlite3* handle, const char* sql)
{
    std::vector<std::string> rows;
    const SQLiteStatement owned = PrepareSQLiteFixture(handle, sql);
    sqlite3_stmt* statement = owned.get();
    if (!statement) {
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (column > 0) {
                row += '|';
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            row += text ? text : "NULL";
        }
        rows.push_back(row);
    }
    return rows;
}

// A German locale for Qt and for the C library (generated where the machine has none): texts
// the system makes for itself must come out the same.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() : m_savedQt(QLocale()) { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~CommaDecimalLocale() { QLocale::setDefault(m_savedQt); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

private:
    CommaLocale m_processLocale;
    QLocale m_savedQt;
};
