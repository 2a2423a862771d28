/*
 * Tests a pool that hands out connections to one SQLite file and takes them back for reuse. Most
 * tests share a fixture that creates the file first and then the pool, and they read results
 * through a separate direct handle, so only committed rows count. They follow a connection through
 * retrieval, recycling, purging and the end of its pool, using weak pointers to see when it is
 * really gone. The default path is fixed once per process and a missing path ends the process, so
 * those two cases run in child processes.
 */
#include "DatabaseConnectionPool.h"
#include "Description.h"
#include "ObjectStoreTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

// Gives each test its own folder, a database with the empty table t, and a pool over it that has
// opened nothing yet.
class DatabaseConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The file has to exist before a connection is retrieved, since the pool does not create
        // it.
        m_path = makeDatabase("pool.db");
        m_pool = DatabaseConnectionPool::initWithDatabasePath(m_path);
        ASSERT_TRUE(m_pool);
    }

    // Creates the file with a direct handle that is local to this method, so the pool under test
    // plays no part in the setup.
    QString makeDatabase(const char* name)
    {
        const QString path = m_folder.filePath(QString::fromUtf8(name));
        DatabaseDirectHandle setup = DatabaseOpenDirect(path);
        DatabaseExecDirect(setup.get(), "CREATE TABLE t (x INTEGER)");
        return path;
    }

    // Reports a failed retrieval with EXPECT, because a fatal ASSERT cannot be used in a function
    // that returns a value. The caller may thus still receive null.
    std::shared_ptr<DatabasePoolConnection> retrieve()
    {
        std::shared_ptr<DatabasePoolConnection> connection = m_pool->retrieveConnection();
        EXPECT_TRUE(connection);
        return connection;
    }

    // Reads through a handle of its own, opened anew for each call. It sees what has been
    // committed to the file, not what a pool connection has pending, and gives the values as
    // sorted text.
    Rows stored()
    {
        DatabaseDirectHandle observer = DatabaseOpenDirect(m_path);
        return QuerySQLite(observer.get(), "SELECT x FROM t ORDER BY x");
    }

    // Destroyed last of the three, so the fixture lets go of its pool before the folder is
    // removed.
    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<DatabaseConnectionPool> m_pool;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Taking and handing back

TEST_F(DatabaseConnectionPoolTest, ConnectionsOpenOnlyWhenNoneIsIdle)
{
    auto first = retrieve();
    auto second = retrieve();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->pool(), m_pool);
    EXPECT_EQ(second->pool(), m_pool);

    // Once first is idle, the next retrieval must return that same object instead of opening
    // another.
    m_pool->recycleUsedConnection(first);
    EXPECT_EQ(retrieve(), first);

    // Twice handed back is idle once: the second retrieval opens another connection.
    m_pool->recycleUsedConnection(second);
    // If this second return were recorded too, the two retrievals below would both give out the
    // same connection, and two users would share it.
    m_pool->recycleUsedConnection(second);
    EXPECT_EQ(retrieve(), second);
    auto third = retrieve();
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);

    // Handing back no connection leaves the pool as it was and usable.
    m_pool->recycleUsedConnection(nullptr);
    m_pool->recycleUsedConnection(third);
    // The null handed in before must not have become an idle entry, or it could come back here in
    // place of third.
    EXPECT_EQ(retrieve(), third);
}

// A read-only pool still opens its connections; it is the write that fails, with SQLite's code 8.
TEST_F(DatabaseConnectionPoolTest, AConnectionOfThePoolReadsAndWritesItsFile)
{
    const struct {
        bool readWrite;
        Rows stored;
        std::vector<QString> errors;
    } cases[] = {
        {false, {},
            {QStringLiteral("Failed executing raw SQL statements \"INSERT INTO t VALUES (1)\": attempt to write "
                            "a readonly database (8)")}},
        {true, {"1"}, {}},
    };
    // The order of the cases matters: the read-only one expects an empty table, and the read-write
    // one leaves row 1 behind.
    for (const auto& c : cases) {
        auto pool = DatabaseConnectionPool::initWithDatabasePath(m_path, c.readWrite);
        auto connection = pool->retrieveConnection();
        ASSERT_TRUE(connection);
        // Starts recording after the connection is open, so the expected errors are those of the
        // INSERT alone.
        SharedLogRecorder log;
        EXPECT_EQ(connection->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (1)")), c.readWrite);
        EXPECT_EQ(log.at(kLogLevel_Error), c.errors);
        EXPECT_EQ(stored(), c.stored);
    }
}

TEST_F(DatabaseConnectionPoolTest, APoolWithoutItsFileOpensNothing)
{
    const QString missing = m_folder.filePath(QStringLiteral("missing.db"));
    // Creating the pool does not touch the file. The failure appears only when a connection is
    // retrieved.
    auto pool = DatabaseConnectionPool::initWithDatabasePath(missing);
    SharedLogRecorder log;
    EXPECT_FALSE(pool->retrieveConnection());
    EXPECT_EQ(log.at(kLogLevel_Error),
        std::vector<QString>{
            QStringLiteral("Failed opening database at \"%1\": unable to open database file (14)").arg(missing)});
    // The failed attempt must not leave an empty database behind, which a later retrieval would
    // open as if it were the real one.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(DatabaseConnectionPoolTest, PurgeLetsTheIdleConnectionsGo)
{
    // Three connections for three states: kept will be idle and also held by the test, dropped
    // idle and held by the pool alone, and out never handed back.
    auto kept = retrieve();
    auto dropped = retrieve();
    auto out = retrieve();
    const std::weak_ptr<DatabasePoolConnection> watch = dropped;
    m_pool->recycleUsedConnection(kept);
    m_pool->recycleUsedConnection(dropped);
    // Gives up the test's own reference, so from here the weak pointer tells whether the pool
    // still holds the connection.
    dropped.reset();
    ASSERT_FALSE(watch.expired()) << "the pool holds the idle one";

    m_pool->purge();
    EXPECT_TRUE(watch.expired());
    // The test's reference keeps this object alive after the purge, but it no longer belongs to
    // the pool, and so the next retrieval must not return it.
    EXPECT_EQ(kept->pool(), nullptr);
    EXPECT_EQ(out->pool(), m_pool) << "a connection that is out keeps its pool";
    auto next = retrieve();
    EXPECT_NE(next, kept);
    EXPECT_EQ(next->pool(), m_pool);
}

// Ends the pool while one connection is out and another idle. The idle one goes with it; the other
// must drop its link to the pool and stay usable.
TEST_F(DatabaseConnectionPoolTest, NoConnectionOutlivesItsPoolPointingToIt)
{
    auto out = retrieve();
    auto idle = retrieve();
    const std::weak_ptr<DatabasePoolConnection> watch = idle;
    m_pool->recycleUsedConnection(idle);
    idle.reset();
    // Built while the pool is alive, since it contains the description of that object.
    const QString poolLine = QStringLiteral("\n  pool = %1\n").arg(miniDescription(m_pool.get()));
    EXPECT_TRUE(out->description().contains(poolLine)) << out->description().toStdString();

    const std::weak_ptr<DatabaseConnectionPool> pool = m_pool;
    // The fixture holds the only strong reference the test knows of, so the pool survives this
    // only if a connection owns it. Such a reference would form a cycle with the idle connections.
    m_pool.reset();
    EXPECT_TRUE(pool.expired()) << "no connection keeps its pool alive";
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(out->pool(), nullptr);
    EXPECT_TRUE(out->description().contains(QStringLiteral("\n  pool = <NIL>\n"))) << out->description().toStdString();
    // Losing the pool does not close a connection that is out: it can still write, and the row
    // reaches the file.
    EXPECT_TRUE(out->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (5)")));
    EXPECT_EQ(stored(), Rows{"5"});
}

// A connection handed back in mid-transaction must not go to another user, whose work would then
// become part of that transaction.
TEST_F(DatabaseConnectionPoolTest, AConnectionWithAnOpenTransactionIsClosedNotPooled)
{
    // Different ways to leave a transaction open. Two begins and one commit leave the outer one,
    // and the raw BEGIN bypasses beginTransaction, so a count of those calls would miss it.
    const struct {
        const char* name;
        bool idleBefore; // handed back once already, then used again while idle
        std::function<bool(DatabaseConnection&)> open;
    } cases[] = {
        {"savepoint", false, [](DatabaseConnection& c) { return c.beginTransaction(); }},
        {"nested savepoints", false,
            [](DatabaseConnection& c) { return c.beginTransaction() && c.beginTransaction() && c.commitTransaction(); }},
        {"raw BEGIN", false, [](DatabaseConnection& c) { return c.executeRawSQLStatements(QStringLiteral("BEGIN")); }},
        {"idle already", true, [](DatabaseConnection& c) { return c.beginTransaction(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = retrieve();
        if (c.idleBefore) {
            // The test keeps its pointer and goes on using the connection while the pool lists it
            // as idle. The second return must then take it off that list, not merely decline to
            // add it.
            m_pool->recycleUsedConnection(connection);
        }
        ASSERT_TRUE(c.open(*connection));
        // A pending row: it would show up in the file if the transaction were committed instead of
        // rolled back.
        ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (9)")));
        {
            SharedLogRecorder log;
            // Taken before the return, because the description includes the pool and changes once
            // the connection is detached.
            const QString description = connection->description();
            m_pool->recycleUsedConnection(connection);
            EXPECT_EQ(log.at(kLogLevel_Error),
                std::vector<QString>{QStringLiteral("Closing connection %1 instead of recycling it in %2: a "
                                                    "transaction is still open")
                                         .arg(description, m_pool->description())});
        }
        EXPECT_EQ(connection->pool(), nullptr);
        const std::weak_ptr<DatabasePoolConnection> watch = connection;
        // Drops the last reference outside the pool. Only now can the connection close, and the
        // rollback checked below follows from that.
        connection.reset();
        EXPECT_TRUE(watch.expired()) << "the pool kept it";
        EXPECT_EQ(stored(), Rows{}) << "its closing rolled the transaction back";

        // The next user gets a fresh connection whose commits are its own.
        auto next = retrieve();
        ASSERT_TRUE(next->beginTransaction());
        ASSERT_TRUE(next->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (1)")));
        ASSERT_TRUE(next->commitTransaction());
        // Had the old transaction still been open, this commit would have ended only a nested one
        // and the observer would not see the row.
        EXPECT_EQ(stored(), Rows{"1"});
        // Runs outside a transaction and so takes effect at once, leaving the table empty for the
        // next case.
        ASSERT_TRUE(next->executeRawSQLStatements(QStringLiteral("DELETE FROM t")));
        m_pool->recycleUsedConnection(next);
        // Clears the idle list so that the next case starts with a newly opened connection.
        m_pool->purge();
    }
}

// Belonging is decided by the pool a connection came from, not by its file: the read-only case
// uses the very same path.
TEST_F(DatabaseConnectionPoolTest, AConnectionOfAnotherPoolIsRefused)
{
    const QString otherFile = makeDatabase("other.db");
    auto otherPool = DatabaseConnectionPool::initWithDatabasePath(otherFile);
    auto readOnlyPool = DatabaseConnectionPool::initWithDatabasePath(m_path, false);
    // Came from this pool but was detached by the purge, so it now counts as foreign like the
    // others.
    auto purged = retrieve();
    m_pool->recycleUsedConnection(purged);
    m_pool->purge();

    // Holding the owners here keeps their pools alive through the loop; otherwise pool() would
    // turn null and the ownership check would fail.
    const struct {
        const char* name;
        std::shared_ptr<DatabasePoolConnection> connection;
        std::shared_ptr<DatabaseConnectionPool> owner;
    } cases[] = {
        {"another file", otherPool->retrieveConnection(), otherPool},
        {"read-only", readOnlyPool->retrieveConnection(), readOnlyPool},
        {"purged", purged, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.connection);
        SharedLogRecorder log;
        m_pool->recycleUsedConnection(c.connection);
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Refused recycling connection %1 in %2: it is no connection of this "
                                                "pool")
                                     .arg(c.connection->description(), m_pool->description())});
        // A refusal leaves the connection with its owner, or with none in the purged case.
        EXPECT_EQ(c.connection->pool(), c.owner);
        // Shows that the refused connection did not slip into the idle list, where this retrieval
        // would find it.
        auto mine = retrieve();
        EXPECT_NE(mine, c.connection);
        EXPECT_EQ(mine->pool(), m_pool);
    }
}

// Eight threads take, use and return connections 50 times each, while a set of the connections in
// use reveals any that is given out twice.
TEST_F(DatabaseConnectionPoolTest, ThreadsSharingOnePoolNeverShareAConnection)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    // Guards the two sets. The counters are atomic instead, because failures are also counted
    // outside the lock.
    std::mutex mutex;
    std::set<DatabasePoolConnection*> inUse;
    std::set<DatabasePoolConnection*> seen;
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto connection = m_pool->retrieveConnection();
                // A missing connection is counted and the round skipped, as the rest of the round
                // dereferences the pointer.
                if (!connection) {
                    ++failures;
                    continue;
                }
                {
                    std::lock_guard lock(mutex);
                    // insert reports false when the pointer is already in the set, meaning another
                    // thread has this connection at the moment.
                    if (!inUse.insert(connection.get()).second) {
                        ++overlaps;
                    }
                    seen.insert(connection.get());
                }
                if (!connection->executeRawSQLStatement(QStringLiteral("SELECT count(*) FROM t"))) {
                    ++failures;
                }
                {
                    std::lock_guard lock(mutex);
                    // Must come before the return to the pool. In the opposite order another
                    // thread could retrieve the connection while it was still listed here, and a
                    // correct handover would be counted as an overlap.
                    inUse.erase(connection.get());
                }
                m_pool->recycleUsedConnection(connection);
            }
        });
    }
    for (std::thread& thread : threads) {
        // Waits for every thread before the sets are read without the lock and before the locals
        // they refer to go away.
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(seen.size(), 1u);
    // 8 threads with 50 rounds make 400 retrievals, yet at most 8 connections are needed at a
    // time, and a new one opens only when none is idle.
    EXPECT_LE(seen.size(), std::size_t(kThreads)) << "one connection for each user at once, no more";
}

// ---------------------------------------------------------------------------------------------
// The default database's path and the shared pool (the path is fixed once per process, so
// these run in children of their own)

TEST(DatabaseConnectionPoolChild, DISABLED_DefaultPathAndSharedPool)
{
    // Two folders chosen by the parent: the process moves from the first to the second to see
    // whether the default path follows.
    const QString first = qEnvironmentVariable("CORVANE_TEST_FIRST");
    const QString second = qEnvironmentVariable("CORVANE_TEST_SECOND");
    ASSERT_TRUE(QDir::setCurrent(first));
    // This first call fixes the path, so it has to come after the move to the first folder and
    // before the move to the second.
    const QString path = DatabaseConnection::defaultDatabasePath();
    ASSERT_TRUE(QDir::setCurrent(second));
    EXPECT_EQ(DatabaseConnection::defaultDatabasePath(), path);
    EXPECT_EQ(path, QDir(first).filePath(QStringLiteral("Database.db")));

    // The shared pool is one pool over that path; no file there yet, so it opens nothing.
    auto pool = DatabaseConnectionPool::sharedPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(DatabaseConnectionPool::sharedPool(), pool);
    // The failure must not stick: the same pool is asked again below, once the file exists.
    EXPECT_FALSE(pool->retrieveConnection());
    EXPECT_FALSE(QFileInfo::exists(path));

    // Once the file is there, the pools over the default path open it read-write.
    DatabaseDirectHandle setup = DatabaseOpenDirect(path);
    DatabaseExecDirect(setup.get(), "CREATE TABLE t (x INTEGER)");
    for (const auto& candidate : {pool, DatabaseConnectionPool::init()}) {
        auto connection = candidate->retrieveConnection();
        ASSERT_TRUE(connection);
        EXPECT_TRUE(connection->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (1)")));
    }
    // One row from the shared pool and one from the pool made by init(), so both opened the same
    // file for writing.
    EXPECT_EQ(QuerySQLite(setup.get(), "SELECT count(*) FROM t"), Rows{"2"});
    // Reached only if no ASSERT left the test early; the parent looks for this text.
    std::printf("child finished\n");
}

TEST(DatabaseConnectionPoolClass, TheDefaultPathIsFixedByItsFirstCall)
{
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    // The variable names must be the ones the child reads; their values are folders that exist
    // only while this test runs.
    const ChildResult result = RunTestInChild(
        QStringLiteral("DatabaseConnectionPoolChild.DISABLED_DefaultPathAndSharedPool"),
        {QStringLiteral("CORVANE_TEST_FIRST=") + first.path(), QStringLiteral("CORVANE_TEST_SECOND=") + second.path()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString();
    // An exit status of 0 could also come from a run in which no test matched the name, so the
    // text proves that the child went through to its end.
    EXPECT_TRUE(result.standardOutput.contains("child finished"));
    // The child was in the second folder when it created its database, so a file here would mean
    // the path had followed the working directory.
    EXPECT_FALSE(QFileInfo::exists(second.filePath(QStringLiteral("Database.db"))));
}

TEST(DatabaseConnectionPoolChild, DISABLED_NoPath)
{
    DatabaseConnectionPool::initWithDatabasePath(QString());
    // Logged only if the call with a null path returned; the parent checks that this text is
    // absent.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

// Needs all three signs together: the child crashed, it printed the failed condition, and it never
// got past the call.
TEST(DatabaseConnectionPoolClass, APoolWithoutAPathEndsTheProcess)
{
    const ChildResult result = RunTestInChild(QStringLiteral("DatabaseConnectionPoolChild.DISABLED_NoPath"));
    EXPECT_TRUE(result.crashed);
    EXPECT_TRUE(result.standardOutput.contains("<CONDITION FAILED>"));
    EXPECT_FALSE(result.standardOutput.contains("not reached"));
}
