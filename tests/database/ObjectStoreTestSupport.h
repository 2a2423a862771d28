// Helpers of the object store's tests beside the shared fixtures: a log recorder that threads
// may share, the rows of a query on a plain SQLite handle, and a comma-decimal locale.
#pragma once

#include "CommaLocale.h"
#include "DatabaseTestFixtures.h"
#include "Logging.h"
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <sqlite3.h>

#include <string>
#include <vector>

// Every message from VERBOSE upwards while it lives, from any thread.
using SharedLogRecorder = DatabaseLogRecorder;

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
    CommaDecimalLocale()
        : m_savedQt(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaDecimalLocale() { QLocale::setDefault(m_savedQt); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

private:
    CommaLocale m_processLocale;
    QLocale m_savedQt;
};
