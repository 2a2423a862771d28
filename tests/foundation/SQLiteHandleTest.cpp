#include "SQLiteHandle.h"

#include "LogCapture.h"
#include "Logging.h"
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>

namespace {

constexpr const char* kBusyReason = "unable to close due to unfinalized statements or unfinished backups";

// Lets go of what a case left open on the connection, after its owner has.
using LeftOpen = std::function<void()>;

TEST(SQLiteHandle, ReleaseLogsACloseThatSQLiteRefuses)
{
    struct Case {
        const char* name;
        // Leaves something open on the connection (or nothing), to be let go afterwards.
        std::function<LeftOpen(sqlite3* database, const QString& folder)> leave;
        bool busy;
    };
    const Case cases[] = {
        {"nothing left open", [](sqlite3*, const QString&) { return LeftOpen([] {}); }, false},
        {"a finished statement left unfinalized",
            [](sqlite3* database, const QString&) {
                sqlite3_stmt* statement = nullptr;
                EXPECT_EQ(sqlite3_prepare_v2(database, "SELECT 1", -1, &statement, nullptr), SQLITE_OK);
                EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
                return LeftOpen([statement] { sqlite3_finalize(statement); });
            },
            true},
        {"a backup out of the connection left unfinished",
            [](sqlite3* database, const QString& folder) {
                const QByteArray copy = QFile::encodeName(QDir(folder).filePath(QStringLiteral("copy.db")));
                sqlite3* target = nullptr;
                EXPECT_EQ(sqlite3_open_v2(copy.constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
                    SQLITE_OK);
                sqlite3_backup* backup = sqlite3_backup_init(target, "main", database, "main");
                EXPECT_NE(backup, nullptr);
                return LeftOpen([backup, target] {
                    sqlite3_backup_finish(backup);
                    sqlite3_close(target);
                });
            },
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("owned.db"));
        SQLiteHandle database = OpenSQLiteFixture(path);
        ASSERT_TRUE(database);
        const LeftOpen left = c.leave(database.get(), folder.path());

        LogCapture log(kLogLevel_Info);
        database.reset();
        const QList<LogLine> expected = c.busy
            ? QList<LogLine>{{kLogLevel_Error,
                QStringLiteral("Failed closing database at \"%1\": %2 (5)").arg(path, QLatin1String(kBusyReason))}}
            : QList<LogLine>{};
        EXPECT_EQ(log.lines(), expected);
        // The refused connection goes with the last thing left open on it (the leak checker
        // sees to that).
        left();
    }
}

} // namespace
