#include "DatabaseConnection.h"
#include "DatabaseConnectionPool.h"
#include "DatabaseObject.h"
#include "ObjectStoreTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The default database is initialised for every mapped class: this one.
class Memo : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Memo, DatabaseObject)
    DATABASE_PROPERTY(QString, text, setText)
};

DATABASE_OBJECT_ENTRY(Memo);

namespace {

using Rows = std::vector<std::string>;

// The child's working directory, where the default database goes.
QString ChildFolder()
{
    return qEnvironmentVariable("CORVANE_TEST_FOLDER");
}

// The printed line is checked beside the exit status because a test program whose filter matches
// nothing can also exit with 0, so a misspelt child name would otherwise pass.
void ExpectChildSucceeded(const char* childTest)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChildResult result = RunTestInChild(QString::fromUtf8(childTest),
        {QStringLiteral("CORVANE_TEST_FOLDER=") + folder.path()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString();
    EXPECT_TRUE(result.standardOutput.contains("child finished")) << result.standardOutput.toStdString();
}

// Children that exit while threads still use the object store, each in a folder of its own:
// none may crash or fail.
void ExpectChildrenExitCleanly(const char* childTest, int runs)
{
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const ChildResult result = RunTestInChild(QString::fromUtf8(childTest),
            {QStringLiteral("CORVANE_TEST_FOLDER=") + folder.path()});
        ASSERT_FALSE(result.crashed) << result.standardOutput.toStdString() << result.standardError.toStdString();
        ASSERT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString() << result.standardError.toStdString();
        ASSERT_TRUE(result.standardOutput.contains("child finished"));
    }
}

// Ends the child with a normal exit, running the static destructors, as soon as the counter
// reaches the number: the threads that count are then in the middle of their work.
[[noreturn]] void ExitOnceCounted(const std::atomic<int>& counter, int number)
{
    while (counter.load() < number) {
        std::this_thread::yield();
    }
    std::printf("child finished\n");
    std::fflush(stdout);
    std::exit(0);
}

} // namespace

TEST(DefaultDatabaseChild, DISABLED_AFailureIsNotKept)
{
    ASSERT_TRUE(QDir::setCurrent(ChildFolder()));
    const QString path = DatabaseConnection::defaultDatabasePath();
    ASSERT_EQ(path, QDir(ChildFolder()).filePath(QStringLiteral("Database.db")));

    // A folder where the file should be: root's permissions would not stop the creation.
    ASSERT_TRUE(QDir(ChildFolder()).mkdir(QStringLiteral("Database.db")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SharedLogRecorder log;
        EXPECT_FALSE(DatabaseConnection::defaultDatabaseConnection());
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Failed initializing database at \"%1\": unable to open database file "
                                                "(14)")
                                     .arg(path)});
    }

    ASSERT_TRUE(QDir(ChildFolder()).rmdir(QStringLiteral("Database.db")));
    const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::defaultDatabaseConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(DatabaseConnection::defaultDatabaseConnection(), connection);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(connection->executeRawSQLStatements(QStringLiteral("INSERT INTO Memo (text) VALUES ('kept')")));
    DatabaseDirectHandle handle = DatabaseOpenDirect(path);
    EXPECT_EQ(QuerySQLite(handle.get(), "SELECT text FROM Memo"), Rows{"kept"});
    std::printf("child finished\n");
}

TEST(DefaultDatabase, AFailureIsNotKeptAndASuccessIs)
{
    ExpectChildSucceeded("DefaultDatabaseChild.DISABLED_AFailureIsNotKept");
}

TEST(DefaultDatabaseChild, DISABLED_FirstCallsFromManyThreads)
{
    ASSERT_TRUE(QDir::setCurrent(ChildFolder()));
    constexpr int kThreads = 8;
    std::vector<QString> paths(kThreads);
    std::vector<std::shared_ptr<DatabaseConnection>> connections(kThreads);
    std::vector<std::thread> threads;
    SharedLogRecorder log;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own element of vectors sized beforehand, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            paths[t] = DatabaseConnection::defaultDatabasePath();
            connections[t] = DatabaseConnection::defaultDatabaseConnection();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Without this check, eight null connections would compare equal below and pass.
    ASSERT_TRUE(connections[0]);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(paths[t], QDir(ChildFolder()).filePath(QStringLiteral("Database.db")));
        EXPECT_EQ(connections[t], connections[0]);
    }
    // One initialisation: a second one at the same time would have met the first's lock.
    EXPECT_TRUE(log.problems().empty());
    std::printf("child finished\n");
}

TEST(DefaultDatabase, TheFirstCallsMayComeFromManyThreads)
{
    ExpectChildSucceeded("DefaultDatabaseChild.DISABLED_FirstCallsFromManyThreads");
}

// A thread goes on using the default connection and the shared pool while the process exits:
// neither may be destroyed under it.
TEST(DefaultDatabaseChild, DISABLED_UsedWhileTheProcessExits)
{
    ASSERT_TRUE(QDir::setCurrent(ChildFolder()));
    ASSERT_TRUE(DatabaseConnection::defaultDatabaseConnection());
    std::atomic<int> rounds{0};
    std::thread([&rounds] {
        for (;;) {
            // Mostly the look-ups themselves, which is where an exit that destroys them meets the thread.
            for (int i = 0; i < 1000; ++i) {
                DatabaseConnection::defaultDatabaseConnection();
                DatabaseConnectionPool::sharedPool();
                DatabaseConnection::defaultDatabasePath();
            }
            const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::defaultDatabaseConnection();
            auto memo = Memo::init();
            memo->setText(QStringLiteral("busy"));
            connection->insertObject(memo.get());
            connection->countObjectsOfClass(Memo::staticMetaObject);
            const std::shared_ptr<DatabaseConnectionPool> pool = DatabaseConnectionPool::sharedPool();
            if (auto pooled = pool->retrieveConnection()) {
                pooled->executeRawSQLStatement(QStringLiteral("SELECT count(*) FROM Memo"));
                pool->recycleUsedConnection(pooled);
            }
            rounds.fetch_add(1);
        }
    }).detach();
    ExitOnceCounted(rounds, 3);
}

TEST(DefaultDatabase, TheDefaultConnectionAndTheSharedPoolOutliveEveryUser)
{
    ExpectChildrenExitCleanly("DefaultDatabaseChild.DISABLED_UsedWhileTheProcessExits", 40);
}

// Threads go on fetching mapped objects while the process exits: the class entries that make
// the objects may not be destroyed under them.
TEST(DefaultDatabaseChild, DISABLED_FetchingWhileTheProcessExits)
{
    ASSERT_TRUE(QDir::setCurrent(ChildFolder()));
    const std::shared_ptr<DatabaseConnection> setup = DatabaseConnection::defaultDatabaseConnection();
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->executeRawSQLStatements(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                       "INSERT INTO Memo (text) SELECT 'memo' FROM n")));
    constexpr int kThreads = 4;
    std::atomic<int> started{0};
    for (int t = 0; t < kThreads; ++t) {
        std::thread([&started] {
            // One connection per thread, as every connection serves one thread at a time.
            const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::initWithDatabaseAtPath(
                DatabaseConnection::defaultDatabasePath());
            for (bool first = true;; first = false) {
                const std::optional<DatabaseObjectList> memos = connection
                    ? connection->fetchAllObjectsOfClass(Memo::staticMetaObject)
                    : std::nullopt;
                if (!memos || memos->size() != 20) {
                    std::printf("fetch failed\n");
                    std::fflush(stdout);
                    std::_Exit(3);
                }
                // The look-ups a fetch makes per row, where an exit that destroys them meets the thread.
                for (int i = 0; i < 1000; ++i) {
                    DatabaseObjectFactoryForClass(Memo::staticMetaObject);
                    DatabaseObjectHooksForClass(Memo::staticMetaObject);
                }
                if (first) {
                    started.fetch_add(1);
                }
            }
        }).detach();
    }
    ExitOnceCounted(started, kThreads);
}

// A narrow race: here about one child in ten met destroyed entries before they were kept.
TEST(DefaultDatabase, TheClassEntriesOutliveEveryFetch)
{
    ExpectChildrenExitCleanly("DefaultDatabaseChild.DISABLED_FetchingWhileTheProcessExits", 400);
}

#include "DefaultDatabaseTest.moc"
