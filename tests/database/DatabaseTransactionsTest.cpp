#include "DatabaseConnection.h"
#include "ObjectStoreTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so each starts with its own file holding one
// empty table t.
class DatabaseTransactionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("store.db"));
        DatabaseDirectHandle setup = DatabaseOpenDirect(m_path);
        DatabaseExecDirect(setup.get(), "CREATE TABLE t (x INTEGER)");
        m_connection = DatabaseConnection::initWithDatabaseAtPath(m_path);
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_connection
        // without checking it for null.
        ASSERT_TRUE(m_connection);
        m_observer = DatabaseOpenDirect(m_path);
    }

    // Runs on the connection under test, so the row belongs to whichever savepoint is open there;
    // with none open, SQLite commits it at once.
    bool insert(int x)
    {
        return m_connection->executeRawSQLStatements(QStringLiteral("INSERT INTO t VALUES (%1)").arg(x));
    }

    // What another connection to the file sees.
    Rows stored() { return QuerySQLite(m_observer.get(), "SELECT x FROM t ORDER BY x"); }

    // Asks SQLite itself instead of trusting the connection's own bookkeeping: autocommit is off
    // (0) from the outermost savepoint until that one is released or rolled back.
    bool inTransaction() const { return sqlite3_get_autocommit(m_connection->rawHandle()) == 0; }

    // Declared first and therefore destroyed last: the folder is deleted only after the members
    // below, which use the file in it, are gone.
    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<DatabaseConnection> m_connection;
    // Must not be left inside a transaction by a test that still expects the other connection to
    // commit, because its read lock would block the write.
    DatabaseDirectHandle m_observer;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Savepoints

TEST_F(DatabaseTransactionsTest, NestedSavepointsKeepWhatTheOutermostCommits)
{
    // Steps: b begin, c commit, r rollback, a digit inserts that number; every step succeeds.
    const struct {
        // In "b1b2r3cb4r" the inner rollback drops 2 but leaves 1 and the outer savepoint, 3 joins
        // that one, and the commit stores 1 and 3; a new savepoint then takes 4 and discards it.
        // In "bbb1ccr" two inner commits only hand 1 outwards, so the last rollback still removes
        // it.
        const char* steps;
        Rows stored;
    } cases[] = {
        {"b1c", {"1"}},
        {"b1r", {}},
        {"bb1r2c", {"2"}},
        {"bb1cc", {"1"}},
        {"b1b2rc", {"1"}},
        {"b1b2r3cb4r", {"1", "3"}},
        {"bbb1ccr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        SharedLogRecorder log;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'b':
                EXPECT_TRUE(m_connection->beginTransaction());
                break;
            case 'c':
                EXPECT_TRUE(m_connection->commitTransaction());
                break;
            case 'r':
                EXPECT_TRUE(m_connection->rollbackTransaction());
                break;
            default:
                // One character is one insert, so a script can only use the numbers 0 to 9.
                EXPECT_TRUE(insert(*step - '0'));
            }
        }
        // Each script has as many ends as begins, so no transaction may be left open.
        EXPECT_FALSE(inTransaction());
        EXPECT_EQ(stored(), c.stored);
        EXPECT_TRUE(log.problems().empty());
        // Empties the table for the next case. The observer can write here only because the
        // connection under test holds no transaction any more.
        DatabaseExecDirect(m_observer.get(), "DELETE FROM t");
    }
}

// Follows one row through two levels, looking from both sides after each commit.
TEST_F(DatabaseTransactionsTest, OnlyTheOutermostCommitWritesTheFile)
{
    ASSERT_TRUE(m_connection->beginTransaction());
    ASSERT_TRUE(m_connection->beginTransaction());
    ASSERT_TRUE(insert(7));
    ASSERT_TRUE(m_connection->commitTransaction());
    // Releasing the inner savepoint merges its changes into the outer one; the transaction stays
    // open and the observer still finds no row.
    EXPECT_TRUE(inTransaction());
    EXPECT_EQ(stored(), Rows{});
    ASSERT_TRUE(m_connection->commitTransaction());
    EXPECT_FALSE(inTransaction());
    EXPECT_EQ(stored(), Rows{"7"});
}

TEST_F(DatabaseTransactionsTest, EndingWithoutASavepointFails)
{
    // The tail shared by both messages: the connection's description, then SQLite's own text and
    // its result code, where 1 is SQLITE_ERROR.
    const QString expected = QStringLiteral("in %1: no such savepoint: mark (1)").arg(m_connection->description());
    const struct {
        bool rollback;
        QString error;
    } cases[] = {
        {false, QStringLiteral("Failed releasing savepoint ") + expected},
        // No release is tried after the failed rollback: one line only.
        {true, QStringLiteral("Failed rolling back savepoint ") + expected},
    };
    for (const auto& c : cases) {
        SharedLogRecorder log;
        EXPECT_FALSE(c.rollback ? m_connection->rollbackTransaction() : m_connection->commitTransaction());
        // Compares the whole list, so a second error line would fail the test as surely as a wrong
        // text.
        EXPECT_EQ(log.at(kLogLevel_Error), std::vector<QString>{c.error});
    }
    // The connection goes on as before.
    EXPECT_TRUE(m_connection->beginTransaction());
    EXPECT_TRUE(insert(1));
    EXPECT_TRUE(m_connection->commitTransaction());
    EXPECT_EQ(stored(), Rows{"1"});
}

// A plain BEGIN takes no lock in SQLite; it is the SELECT after it that gives the observer the
// shared lock, and a commit cannot write the file until that lock is gone.
TEST_F(DatabaseTransactionsTest, ACommitThatStaysBusyKeepsTheTransactionForAnotherTry)
{
    ASSERT_TRUE(m_connection->beginTransaction());
    ASSERT_TRUE(insert(3));
    // A reader in the middle of its own transaction keeps the file from being written.
    DatabaseExecDirect(m_observer.get(), "BEGIN; SELECT count(*) FROM t;");
    {
        SharedLogRecorder log;
        EXPECT_FALSE(m_connection->commitTransaction());
        // The failed commit leaves five VERBOSE lines beside its single error, the same count as
        // for the locked read of the user version further down. Code 5 is SQLITE_BUSY.
        EXPECT_EQ(log.at(kLogLevel_Verbose).size(), 5u);
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Failed releasing savepoint in %1: database is locked (5)")
                                     .arg(m_connection->description())});
    }
    // The failed release has not undone anything: the savepoint still holds 3, so the second
    // commit stores it without another insert.
    EXPECT_TRUE(inTransaction());
    // Gives up the observer's read lock, which has to happen before the commit is tried again.
    DatabaseExecDirect(m_observer.get(), "COMMIT");
    EXPECT_TRUE(m_connection->commitTransaction());
    EXPECT_EQ(stored(), Rows{"3"});
}

TEST_F(DatabaseTransactionsTest, DestroyingTheConnectionDiscardsAnOpenTransaction)
{
    ASSERT_TRUE(m_connection->beginTransaction());
    ASSERT_TRUE(insert(4));
    // The fixture holds the only reference in this test, so the reset destroys the connection with
    // its savepoint open. The empty table afterwards shows that closing does not commit.
    m_connection.reset();
    EXPECT_EQ(stored(), Rows{});
}

// SQLite cannot rebuild a file while a transaction is open. The refusal must leave the savepoint
// usable, which the commit after it proves, and the same call then succeeds.
TEST_F(DatabaseTransactionsTest, VacuumIsRefusedInsideASavepoint)
{
    ASSERT_TRUE(m_connection->beginTransaction());
    {
        SharedLogRecorder log;
        EXPECT_FALSE(m_connection->vacuum());
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral(
                "Failed executing raw SQL statements \"VACUUM\": cannot VACUUM from within a transaction (1)")});
    }
    ASSERT_TRUE(m_connection->commitTransaction());
    EXPECT_TRUE(m_connection->vacuum());
}

// ---------------------------------------------------------------------------------------------
// Pragmas

TEST_F(DatabaseTransactionsTest, APragmaAnswersOnlyWithExactlyOneRow)
{
    const struct {
        const char* pragma;
        // An invalid QVariant means no single answer. Whether there were several rows or none,
        // this is a normal result and logs no problem.
        QVariant value;
    } cases[] = {
        {"user_version", QVariant(qint64(0))}, {"main.user_version", QVariant(qint64(0))},
        {"foreign_keys", QVariant(qint64(1))}, {"collation_list", QVariant()}, // several rows
        {"no_such_pragma", QVariant()},                                        // no row
        {"table_info", QVariant()},                                            // no row without its argument
    };
    SharedLogRecorder log;
    for (const auto& c : cases) {
        EXPECT_EQ(m_connection->valueForPragma(QString::fromUtf8(c.pragma)), c.value) << c.pragma;
    }
    EXPECT_TRUE(log.problems().empty());
}

// The cases run in order on one connection and build on each other: the refused journal mode reads
// back "truncate" from the case before it, and the last case still finds the 9 set from a quoted
// text.
TEST_F(DatabaseTransactionsTest, APragmaIsSetFromANumberANameOrAQuotedText)
{
    const struct {
        const char* pragma;
        QVariant value;
        const char* read;
        QVariant expected;
    } cases[] = {
        {"user_version", QVariant(5), "user_version", QVariant(qint64(5))},
        {"main.user_version", QStringLiteral("-3"), "user_version", QVariant(qint64(-3))},
        {"user_version", QStringLiteral("+12"), "user_version", QVariant(qint64(12))},
        {"user_version", QStringLiteral("'9'"), "user_version", QVariant(qint64(9))},
        {"foreign_keys", QStringLiteral("OFF"), "foreign_keys", QVariant(qint64(0))},
        {"foreign_keys", true, "foreign_keys", QVariant(qint64(1))},
        {"cache_size", QVariant(-2000.0), "cache_size", QVariant(qint64(-2000))},
        // A whole double in decimal, never "1e+05", of which SQLite would read 1.
        {"cache_size", QVariant(100000.0), "cache_size", QVariant(qint64(100000))},
        {"cache_size", QVariant(-0.0), "cache_size", QVariant(qint64(0))},
        {"cache_size", QVariant(float(-4096.0f)), "cache_size", QVariant(qint64(-4096))},
        {"journal_mode", QStringLiteral("'truncate'"), "journal_mode", QStringLiteral("truncate")},
        // A semicolon inside a quoted text is part of the text: no such mode, so none is set.
        {"journal_mode", QStringLiteral("'x;DROP TABLE t'"), "journal_mode", QStringLiteral("truncate")},
        {"no_such_pragma", QVariant(1), "user_version", QVariant(qint64(9))},
    };
    // Stays in place through the whole loop, so the doubles above are turned into SQL text under
    // this locale.
    const CommaDecimalLocale locale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pragma);
        SharedLogRecorder log;
        EXPECT_TRUE(m_connection->setValueForPragma(c.value, QString::fromUtf8(c.pragma)));
        EXPECT_EQ(m_connection->valueForPragma(QString::fromUtf8(c.read)), c.expected);
        EXPECT_TRUE(log.problems().empty());
    }
    EXPECT_EQ(stored(), Rows{});
    EXPECT_EQ(QuerySQLite(m_observer.get(), "SELECT name FROM sqlite_master"), Rows{"t"});
}

// A quoted text is a text, whatever it starts with; SQLite reads a number from it as it does.
TEST_F(DatabaseTransactionsTest, AQuotedTextIsTakenWhateverItStartsWith)
{
    // Relative folders for the temporary files, found from the working directory.
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. It points into the test's folder so that
    // the relative names below are created there, and is set back at the end.
    ASSERT_TRUE(QDir::setCurrent(m_folder.path()));
    const struct {
        const char* pragma;
        const char* value;
        // Its type also steers the loop: a text names a folder to create first, a number needs
        // none. For application_id SQLite reads only the leading integer, so '-7x' gives -7 and
        // '2.5' gives 2.
        QVariant expected;
    } cases[] = {
        {"temp_store_directory", "'./spill'", QStringLiteral("./spill")},
        {"temp_store_directory", "'.spill'", QStringLiteral(".spill")},
        {"temp_store_directory", "'2024-cache'", QStringLiteral("2024-cache")},
        {"temp_store_directory", "'-spill'", QStringLiteral("-spill")},
        {"temp_store_directory", "'+1 spill'", QStringLiteral("+1 spill")},
        {"application_id", "'-7x'", QVariant(qint64(-7))},
        {"application_id", "'4;DROP TABLE t'", QVariant(qint64(4))},
        {"application_id", "'2.5'", QVariant(qint64(2))},
    };
    const CommaDecimalLocale locale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QString value = QString::fromUtf8(c.value);
        if (c.expected.typeId() == QMetaType::QString) {
            ASSERT_TRUE(QDir().mkpath(c.expected.toString()));
        }
        SharedLogRecorder log;
        EXPECT_TRUE(m_connection->setValueForPragma(value, QString::fromUtf8(c.pragma)));
        EXPECT_EQ(m_connection->valueForPragma(QString::fromUtf8(c.pragma)), c.expected);
        EXPECT_TRUE(log.problems().empty());
    }
    // SQLite keeps this directory in one variable for the whole process; left at "+1 spill", it
    // would give later connections a relative folder that no longer exists.
    EXPECT_TRUE(m_connection->setValueForPragma(QStringLiteral("''"), QStringLiteral("temp_store_directory")));
    EXPECT_TRUE(QDir::setCurrent(previous));
    EXPECT_EQ(QuerySQLite(m_observer.get(), "SELECT name FROM sqlite_master"), Rows{"t"});
}

// Each refusal must happen before any SQL runs, since SQLite would carry out the first statement
// of such a text even if a later one failed.
TEST_F(DatabaseTransactionsTest, APragmaThatIsNoPlainNameAndValueRunsNothing)
{
    // A known starting value: had part of a case run, the version would no longer be 1 at the end.
    ASSERT_TRUE(m_connection->writeUserVersion(1));
    const struct {
        QString pragma;
        // Some cases differ from accepted ones by little. In '2'';DROP TABLE t the doubled quote
        // is an escaped one, so the text never closes; 2.5 is refused as a double though the
        // quoted '2.5' is taken; 1e300 is whole, yet refused where 100000.0 passes; and a byte
        // array is refused even when it holds a digit.
        QVariant value;
    } cases[] = {
        {QStringLiteral("user_version"), QStringLiteral("1; DROP TABLE t")},
        {QStringLiteral("user_version; DROP TABLE t; PRAGMA user_version"), QVariant(2)},
        {QStringLiteral("user_version = 2; DROP TABLE t; PRAGMA user_version"), QVariant(2)},
        {QStringLiteral("user_version"), QStringLiteral("'2'; DROP TABLE t")},
        {QStringLiteral("user_version"), QStringLiteral("'2'';DROP TABLE t")},
        {QStringLiteral("user_version"), QStringLiteral("2 -- comment")},
        {QStringLiteral("user_version"), QStringLiteral("(2)")},
        {QStringLiteral("user_version"), QStringLiteral("")},
        {QStringLiteral("user_version"), QStringLiteral("1e")},
        // Numbers SQLite would read only in part: "-1e3" as -1, "2.5" as 2, '4;...' as 4.
        {QStringLiteral("cache_size"), QStringLiteral("-1e3")},
        {QStringLiteral("cache_size"), QVariant(2.5)},
        {QStringLiteral("cache_size"), QStringLiteral("1.0")},
        {QStringLiteral("cache_size"), QVariant(1e300)},
        {QStringLiteral("cache_size"), QVariant(std::numeric_limits<double>::quiet_NaN())},
        {QStringLiteral("user_version"), QStringLiteral("'a\0b'")},
        {QStringLiteral("user_version"), QVariant(QByteArray("2"))},
        {QStringLiteral("user_version"), QVariant()},
        {QStringLiteral(""), QVariant(2)},
        {QStringLiteral("2user_version"), QVariant(2)},
        {QStringLiteral("main..user_version"), QVariant(2)},
        {QStringLiteral("a.b.user_version"), QVariant(2)},
        {QStringLiteral("user_versión"), QVariant(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pragma.toStdString() + " = " + Describe(c.value).toStdString());
        SharedLogRecorder log;
        EXPECT_FALSE(m_connection->setValueForPragma(c.value, c.pragma));
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Refused setting pragma \"%1\" to \"%2\": only a name and a number, "
                                                "name or quoted text are taken")
                                     .arg(c.pragma, Describe(c.value))});
    }
    EXPECT_EQ(QuerySQLite(m_observer.get(), "SELECT name FROM sqlite_master"), Rows{"t"});
    EXPECT_EQ(m_connection->readUserVersion(), 1u);
    EXPECT_EQ(m_connection->valueForPragma(QStringLiteral("cache_size")), QVariant(qint64(-2000)));
    EXPECT_EQ(m_connection->valueForPragma(QStringLiteral("application_id")), QVariant(qint64(0)));
}

TEST_F(DatabaseTransactionsTest, AReadOfAPragmaThatIsNoPlainNameRunsNothing)
{
    ASSERT_TRUE(m_connection->writeUserVersion(6));
    for (const QString& pragma : {QStringLiteral("user_version = 0"), QStringLiteral("foreign_keys = OFF"),
             QStringLiteral("user_version; DROP TABLE t"), QStringLiteral("")}) {
        SharedLogRecorder log;
        EXPECT_FALSE(m_connection->valueForPragma(pragma).isValid()) << pragma.toStdString();
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Refused reading pragma \"%1\": only a name is taken").arg(pragma)});
    }
    EXPECT_EQ(m_connection->readUserVersion(), 6u);
    EXPECT_EQ(m_connection->valueForPragma(QStringLiteral("foreign_keys")), QVariant(qint64(1)));
}

// ---------------------------------------------------------------------------------------------
// User version

TEST_F(DatabaseTransactionsTest, TheUserVersionKeepsItsLow32BitsWithTheirSign)
{
    EXPECT_EQ(m_connection->readUserVersion(), 0u);
    // SQLite stores the version as a signed 32-bit number. (1 << 32) + 7 loses its upper half and
    // reads as 7; 0x80000000 is stored as -2147483648 and comes back sign-extended to
    // 0xFFFFFFFF80000000.
    const struct {
        quint64 written;
        quint64 read;
    } cases[] = {
        {5, 5},
        {(quint64(1) << 32) + 7, 7},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000, 0xFFFFFFFF80000000},
        {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
        {0, 0},
    };
    const CommaDecimalLocale locale;
    for (const auto& c : cases) {
        EXPECT_TRUE(m_connection->writeUserVersion(c.written));
        EXPECT_EQ(m_connection->readUserVersion(), c.read) << c.written;
    }
    ASSERT_TRUE(m_connection->writeUserVersion(0xFFFFFFFE));
    // The observer reads the number as the file has it: the low 32 bits of 0xFFFFFFFE are -2 when
    // signed.
    EXPECT_EQ(QuerySQLite(m_observer.get(), "PRAGMA user_version"), Rows{"-2"});
}

TEST_F(DatabaseTransactionsTest, AUserVersionThatCannotBeReadIsTheLargestSignedNumber)
{
    // Keeps other connections from reading the file at all, yet opening one below still succeeds;
    // only the read fails.
    DatabaseExecDirect(m_observer.get(), "BEGIN EXCLUSIVE");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(m_path);
    ASSERT_TRUE(connection);
    SharedLogRecorder log;
    // No stored version can be mistaken for this result, because sign extension from 32 bits gives
    // at most 0x7FFFFFFF on the positive side.
    EXPECT_EQ(connection->readUserVersion(), 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(log.at(kLogLevel_Verbose).size(), 5u);
    EXPECT_EQ(log.at(kLogLevel_Error),
        std::vector<QString>{
            QStringLiteral("Failed executing raw SQL statement \"PRAGMA user_version\": database is locked (5)")});
    DatabaseExecDirect(m_observer.get(), "COMMIT");
    // The same connection recovers once the lock is gone, and reads the 0 of a file whose version
    // was never set.
    EXPECT_EQ(connection->readUserVersion(), 0u);
}
