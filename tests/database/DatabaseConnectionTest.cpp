/*
 * Exercises DatabaseConnection against real SQLite databases, in memory and in files of a
 * temporary folder, and compares returned values, return flags and the exact text of log lines.
 * Database tests take a file from the fixture's makeDatabase or a private database from
 * openMemory, run SQL through the connection, then read the outcome back through a connection. A
 * LogRecorder opened just before the call under test collects its messages, so its place in a test
 * decides what is counted. Conditions that end the process, and the first building of the class
 * mapping registry, run as DISABLED_ tests in a child process that an ordinary test starts and
 * judges by its output.
 */
#include "ClassRegistry.h"
#include "DatabaseConnection.h"
#include "DatabaseSQLTable.h"
#include "Description.h"
#include "LogCapture.h"
#include "Logging.h"
#include "SQLiteFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// Row object whose property names are the column aliases used in the queries. Its Q_OBJECT sits in
// a .cpp file, so the moc output has to be included at the end of this file for the meta object to
// be defined.
class TestRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QVariant value MEMBER value)
    Q_PROPERTY(QByteArray data MEMBER data)
    Q_PROPERTY(int year MEMBER year)
    Q_PROPERTY(QString key MEMBER key)

public:
    // Q_INVOKABLE puts the constructor into the meta object, so an instance can be made knowing
    // only TestRow::staticMetaObject. FixedRow below differs in lacking this, and is refused as a
    // row class.
    Q_INVOKABLE TestRow() = default;

    // The starting values differ from what a column without a value writes, so a test can tell a
    // property that was reset from one that was never set.
    QString name = QStringLiteral("unset");
    QVariant value;
    QByteArray data;
    // A NULL column turns this into 0, so -1 after a query would mean that the property was
    // skipped.
    int year = -1;
    // Stays at this text when a result is keyed by the column "key": that column is used up as the
    // key and does not reach the row object.
    QString key = QStringLiteral("untouched");
};

// Row classes that cannot serve: a value type, and an object class that cannot be made by name.
struct GadgetRow {
    // Q_GADGET supplies a staticMetaObject with the property x, so this type can be passed where a
    // row class is expected although it does not derive from QObject.
    Q_GADGET
    Q_PROPERTY(int x MEMBER x)

public:
    int x = 0;
};

// A genuine QObject with a matching property x, but with no Q_INVOKABLE constructor: the column
// would fit, yet no instance can be created from the meta object.
class FixedRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(int x MEMBER x)

public:
    int x = 0;
};

// Makes TestRow appear in ClassRegistry::classes(), which the child test below relies on when it
// checks that discovery saw the class and still mapped nothing.
CLASS_REGISTRY_ENTRY(TestRow);

namespace {

// Every message from VERBOSE upwards while it lives.
class LogRecorder : public LogCapture {
public:
    LogRecorder()
        : LogCapture(kLogLevel_Verbose)
    {
    }

private:
    // Lowers the logging threshold for the lifetime of the recorder. As a member it is set after
    // the base class starts capturing and is restored before the capture ends.
    LogThreshold m_threshold{kLogLevel_Verbose};
};

// Gives each test its own temporary folder, which QTemporaryDir removes along with its files when
// the fixture is destroyed. File names therefore need to be unique within one test, not across
// tests.
class DatabaseConnectionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with paths
    // in a folder that could not be made.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // Builds the name without creating anything, which lets tests ask for paths that must not
    // exist yet.
    QString path(const char* name) const { return m_folder.filePath(QString::fromUtf8(name)); }

    // A database file made directly, holding what sql creates.
    QString makeDatabase(const char* name, const char* sql)
    {
        const QString file = path(name);
        // The handle is local, so it is gone when the function returns, and the connection under
        // test does not share the file with the fixture.
        SQLiteDatabase handle = OpenSQLiteFixture(file);
        ExecuteSQLiteFixture(handle.get(), sql);
        return file;
    }

    std::shared_ptr<DatabaseConnection> openMemory()
    {
        auto connection = DatabaseConnection::initWithDatabaseAtPath();
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
        // so do not compile in a function that returns one.
        EXPECT_TRUE(connection);
        return connection;
    }

    QTemporaryDir m_folder;
};

// Builds an expected dictionary row. The values go in as QVariant, so integers are written as
// qint64 to carry the same type as SQLite's 64-bit integers.
QVariantMap Map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries) {
        // QMap::insert replaces an existing entry, so of two equal names the later one counts, the
        // same rule that dictionary rows follow for repeated columns.
        map.insert(key, value);
    }
    return map;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening

// Runs in a child, so that nothing in this process has read the registry yet.
TEST(DatabaseConnectionChild, DISABLED_FirstConnection)
{
    // Four threads open their first connection at about the same time, so that building the shared
    // registry is contended. Each has to get a working connection.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] { EXPECT_TRUE(DatabaseConnection::initWithDatabaseAtPath()); });
    }
    // The registry checks below must come after the joins, when all four openings have finished.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // This program maps no class: discovery found TestRow among its classes and passed it over.
    EXPECT_TRUE(ClassRegistry::classes().contains(&TestRow::staticMetaObject));
    // Registering a class is not the same as mapping it to a table: TestRow is among the known
    // classes, yet the table registry holds no definition for it.
    EXPECT_TRUE(DatabaseSQLTableRegistry::shared().isEmpty());
    EXPECT_FALSE(DatabaseSQLTableRegistry::shared().definitionForClass(TestRow::staticMetaObject));
}

TEST(DatabaseConnectionClass, ConnectionsFromManyThreadsFindTheRegistryBuilt)
{
    // The DISABLED_ prefix keeps the child test out of a normal run, where earlier tests would
    // already have opened connections; here it is asked for by its full name.
    const ChildResult result = RunTestInChild(QStringLiteral("DatabaseConnectionChild.DISABLED_FirstConnection"));
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString();
    // Exit status 0 is not enough, since a GoogleTest run whose filter matches nothing also ends
    // with 0. The text proves that one test ran and passed.
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test")) << result.standardOutput.toStdString();
}

TEST_F(DatabaseConnectionTest, AMissingFileIsNeverCreated)
{
    // Both modes are tried because asking for write access must not imply creating the file. A
    // mistyped path thus fails with one log line and leaves no new empty database behind.
    for (const bool readWrite : {false, true}) {
        const QString missing = path(readWrite ? "missing-rw.db" : "missing-ro.db");
        LogRecorder log;
        EXPECT_FALSE(DatabaseConnection::initWithDatabaseAtPath(missing, readWrite));
        EXPECT_FALSE(QFileInfo::exists(missing));
        // Fatal, because the next check reads element 0 of the list.
        ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
        EXPECT_EQ(log.messages(kLogLevel_Error)[0],
            QStringLiteral("Failed opening database at \"%1\": unable to open database file (14)").arg(missing));
    }
}

TEST_F(DatabaseConnectionTest, ReadOnlyReadsButDoesNotWrite)
{
    const QString file = makeDatabase("ro.db", "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file, false);
    ASSERT_TRUE(connection);
    const auto rows = connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, QList<QVariantMap>{Map({{QStringLiteral("x"), QVariant(qint64(1))}})});

    // Started after the successful SELECT, so that the single error counted below belongs to the
    // INSERT.
    LogRecorder log;
    // The INSERT compiles on a read-only connection and fails when it is stepped, which is why the
    // message says "executing" and not "preparing".
    EXPECT_FALSE(connection->executeRawSQLStatement(QStringLiteral("INSERT INTO t VALUES (2)")));
    ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
    EXPECT_EQ(log.messages(kLogLevel_Error)[0],
        QStringLiteral("Failed executing raw SQL statement \"INSERT INTO t VALUES "
                       "(2)\": attempt to write a readonly database (8)"));
}

TEST_F(DatabaseConnectionTest, AFileThatIsNoDatabaseFailsTheOpening)
{
    // The first text is longer than SQLite's 100-byte file header, the second shorter than it and
    // even begins like a real one; both must be refused with the same error.
    const struct {
        const char* name;
        QByteArray contents;
        bool opens;
    } cases[] = {
        {"notes.txt", QByteArray(4096, 'n'), false}, {"short.txt", QByteArray("SQLite"), false},
        {"empty.db", QByteArray(), true}, // an empty file is an empty database
    };
    for (const auto& c : cases) {
        const QString file = path(c.name);
        {
            // The inner scope closes the file, and so flushes its contents, before a connection
            // opens it.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.contents);
        }
        for (const bool readWrite : {false, true}) {
            LogRecorder log;
            // SQLite by itself reads a file on first use and not when it is opened. Error 26 at
            // this point means that the opening already made SQLite look at the contents.
            auto connection = DatabaseConnection::initWithDatabaseAtPath(file, readWrite);
            EXPECT_EQ(bool(connection), c.opens) << c.name;
            if (c.opens) {
                EXPECT_TRUE(log.lines().empty());
                // Querying the schema table shows that the empty file is usable as a database and
                // was not merely accepted.
                EXPECT_TRUE(connection->executeRawSQLStatement(QStringLiteral("SELECT * FROM sqlite_master")));
            } else {
                ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
                EXPECT_EQ(log.messages(kLogLevel_Error)[0],
                    QStringLiteral("Failed opening database at \"%1\": file is not a database (26)").arg(file));
            }
        }
        // Read after both modes have been tried, so a write by either of them, for instance a
        // header put into the empty file, would show up here.
        QFile check(file);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), c.contents) << "the file is left as it was";
    }
}

TEST_F(DatabaseConnectionTest, ALockedDatabaseStillOpens)
{
    const QString file = makeDatabase("held.db", "CREATE TABLE t (x);");
    SQLiteDatabase other = OpenSQLiteFixture(file, SQLITE_OPEN_READWRITE);
    // An exclusive transaction keeps other connections from reading the file. The opening must
    // treat that as a passing state: a busy database is still a database, unlike the text files
    // above.
    ExecuteSQLiteFixture(other.get(), "BEGIN EXCLUSIVE");
    LogRecorder log;
    EXPECT_TRUE(DatabaseConnection::initWithDatabaseAtPath(file, false));
    // The recorder takes in verbose messages too, so the opening must not even report a busy
    // retry.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DatabaseConnectionTest, ConnectionsWithoutPathArePrivate)
{
    // Called without a path, each opening yields its own in-memory database. If the two shared
    // one, the table made through the first would be visible in the second.
    auto first = openMemory();
    auto second = openMemory();
    ASSERT_TRUE(first->executeRawSQLStatements(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1)")));
    EXPECT_EQ(first->executeRawSQLStatement(QStringLiteral("SELECT count(*) AS n FROM t"))
                  ->value(0)
                  .value(QStringLiteral("n")),
        QVariant(qint64(1)));
    LogRecorder log;
    // The missing table is noticed while the statement is compiled, hence "preparing" in the
    // message and code 1, the general SQLite error.
    EXPECT_FALSE(second->executeRawSQLStatement(QStringLiteral("SELECT * FROM t")));
    ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
    EXPECT_EQ(log.messages(kLogLevel_Error)[0],
        QStringLiteral("Failed preparing raw SQL statement \"SELECT * FROM t\": no such table: t (1)"));
}

TEST_F(DatabaseConnectionTest, EveryConnectionEnforcesForeignKeys)
{
    const QString file = makeDatabase("fk.db",
        "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (parent INTEGER REFERENCES parent(id));");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file);
    ASSERT_TRUE(connection);
    LogRecorder log;
    // No parent row 5 exists. SQLite normally leaves foreign key checks off and the setting
    // belongs to a connection, not to the file, so the refusal shows that the opening turned them
    // on.
    EXPECT_FALSE(connection->executeRawSQLStatements(QStringLiteral("INSERT INTO child VALUES (5)")));
    ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
    // Compares the ending only, as the beginning of the line repeats the statement text.
    EXPECT_TRUE(log.messages(kLogLevel_Error)[0].endsWith(QStringLiteral(": FOREIGN KEY constraint failed (19)")))
        << log.messages(kLogLevel_Error)[0].toStdString();
}

TEST_F(DatabaseConnectionTest, DescriptionNamesTheConnection)
{
    auto connection = openMemory();
    EXPECT_EQ(connection->description(),
        QStringLiteral("<DatabaseConnection %1>").arg(QString::asprintf("%p", static_cast<void*>(connection.get()))));
    // The %@ format takes the shared pointer itself and prints the object's description, not the
    // pointer holder.
    EXPECT_EQ(Format("%@", connection), connection->description());
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(DatabaseConnectionTest, ValuesFollowTheStorageClassOfEachValue)
{
    auto connection = openMemory();
    // Each expression is chosen for a conversion that can lose something. Cut to 32 bits,
    // 4294967297 would become 1 and 2147483648 would turn negative; the blob X'00FF10' would be
    // lost at its first byte if it were read as a terminated string.
    const struct {
        const char* expression;
        QVariant expected; // invalid: no value, so no entry in a dictionary row
    } cases[] = {
        {"4294967297", QVariant(qint64(4294967297))}, // 2^32 + 1 keeps its high bits
        {"2147483648", QVariant(qint64(2147483648))},
        {"-1", QVariant(qint64(-1))},
        {"9223372036854775807", QVariant(qint64(9223372036854775807))},
        {"1.5", QVariant(1.5)},
        {"'caf\xc3\xa9'", QVariant(QStringLiteral("caf\u00e9"))},
        {"''", QVariant(QString(""))},
        {"CAST(X'61620063' AS TEXT)", QVariant(QStringLiteral("ab"))}, // up to the first NUL
        {"CAST(X'61FF62' AS TEXT)", QVariant()},                       // not UTF-8
        {"X'00FF10'", QVariant(QByteArray("\x00\xff\x10", 3))},
        {"X''", QVariant()},
        {"NULL", QVariant()},
    };
    for (const auto& c : cases) {
        // The marker column is there for the cases where v has no value: the row must still exist
        // and hold its other column.
        const QString sql = QStringLiteral("SELECT %1 AS v, 0 AS marker").arg(QString::fromUtf8(c.expression));
        const auto rows = connection->executeRawSQLStatement(sql);
        ASSERT_TRUE(rows) << c.expression;
        ASSERT_EQ(rows->size(), 1) << c.expression;
        const QVariantMap& row = rows->first();
        EXPECT_EQ(row.contains(QStringLiteral("v")), c.expected.isValid()) << c.expression;
        if (c.expected.isValid()) {
            // Checked apart from the value because QVariant compares numbers across types: a
            // double 1.0 equals a qint64 1, so equality alone would let a wrong storage class
            // pass.
            EXPECT_EQ(row.value(QStringLiteral("v")).metaType(), c.expected.metaType()) << c.expression;
            EXPECT_EQ(row.value(QStringLiteral("v")), c.expected) << c.expression;
        }
        EXPECT_TRUE(row.contains(QStringLiteral("marker")));
    }
}

TEST_F(DatabaseConnectionTest, DictionaryRowsKeepOrderAndLetTheLaterColumnDecide)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE t (id INTEGER, v);"
                       "INSERT INTO t VALUES (1, 'one'), (2, 2.5), (3, NULL), (4, X'01');")));
    const auto rows = connection->executeRawSQLStatement(QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    ASSERT_TRUE(rows);
    // Row 3 has no "v" entry at all, where one might expect an entry holding an invalid value.
    // Code reading such rows has to use contains() or value() to notice a NULL.
    const QList<QVariantMap> expected{
        Map({{QStringLiteral("id"), qint64(1)}, {QStringLiteral("v"), QStringLiteral("one")}}),
        Map({{QStringLiteral("id"), qint64(2)}, {QStringLiteral("v"), 2.5}}),
        Map({{QStringLiteral("id"), qint64(3)}}),
        Map({{QStringLiteral("id"), qint64(4)}, {QStringLiteral("v"), QByteArray("\x01")}}),
    };
    EXPECT_EQ(*rows, expected);

    const auto twice = connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS a, 2 AS a, 3 AS b, NULL AS b"));
    ASSERT_TRUE(twice);
    // Columns are applied from left to right. For a, 1 is replaced by 2; for b, the NULL that
    // comes last takes away the entry that 3 had made.
    EXPECT_EQ(*twice, QList<QVariantMap>{Map({{QStringLiteral("a"), qint64(2)}})});
}

TEST_F(DatabaseConnectionTest, StatementsWithoutRowsGiveEmptyContainers)
{
    auto connection = openMemory();
    // Success and an empty result are separate: the returned optional is filled, its container is
    // empty. A failure would leave the optional empty, so callers must test it before looking at
    // the rows.
    const auto created = connection->executeRawSQLStatement(QStringLiteral("CREATE TABLE t (k, v)"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isEmpty());
    const auto none = connection->executeRawSQLStatement(QStringLiteral("SELECT * FROM t"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    // The same rule holds for the overloads that return a map by key and a list of row objects.
    const auto keyed = connection->executeRawSQLStatement(QStringLiteral("SELECT * FROM t"), kRawSQLDictionaryRows,
        QStringLiteral("k"));
    ASSERT_TRUE(keyed);
    EXPECT_TRUE(keyed->empty());
    const auto objects = connection->executeRawSQLStatement(QStringLiteral("SELECT v AS name FROM t"),
        TestRow::staticMetaObject);
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->isEmpty());
}

TEST_F(DatabaseConnectionTest, OnlyTheFirstStatementOfTheTextRuns)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral("CREATE TABLE t (x)")));
    const auto rows = connection->executeRawSQLStatement(
        QStringLiteral("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(rows);
    // One row and not two: the text after the first semicolon was neither run nor reported as an
    // error.
    EXPECT_EQ(connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t"))->size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Row objects and key columns

TEST_F(DatabaseConnectionTest, RowObjectsReceiveEveryColumnByName)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE p (n TEXT, v, d BLOB, y INTEGER);"
                       "INSERT INTO p VALUES ('first', 4294967297, X'0A0B', 2001), ('second', NULL, NULL, NULL);")));
    const auto rows = connection->executeRawSQLStatement(
        QStringLiteral("SELECT n AS name, v AS value, d AS data, y AS year FROM p ORDER BY rowid"),
        TestRow::staticMetaObject);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2);
    // The rows come back as plain QObject pointers and have to be cast. The raw pointers are
    // borrowed from the list, so it must outlive their use.
    auto* first = qobject_cast<TestRow*>(rows->at(0).get());
    auto* second = qobject_cast<TestRow*>(rows->at(1).get());
    ASSERT_TRUE(first && second);
    // A new object is made for each row; a single reused one would show the second row's values
    // twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name, QStringLiteral("first"));
    // The value property is a QVariant and takes the column as it is, here a number beyond 32
    // bits, while year is converted to int.
    EXPECT_EQ(first->value, QVariant(qint64(4294967297)));
    EXPECT_EQ(first->data, QByteArray("\x0a\x0b"));
    EXPECT_EQ(first->year, 2001);
    // A column without a value is set all the same: the property is reset to no value.
    EXPECT_EQ(second->name, QStringLiteral("second"));
    EXPECT_FALSE(second->value.isValid());
    EXPECT_TRUE(second->data.isNull());
    // The int property cannot hold "no value", so writing NULL leaves the default 0. The initial
    // -1 is gone, which proves the write took place.
    EXPECT_EQ(second->year, 0);

    const auto cleared = connection->executeRawSQLStatement(QStringLiteral("SELECT 'x' AS name, NULL AS name"),
        TestRow::staticMetaObject);
    ASSERT_TRUE(cleared);
    // As with dictionary rows, the later of two equal column names decides: the name is neither
    // "x" nor the initial "unset" but a null string.
    EXPECT_TRUE(qobject_cast<TestRow*>(cleared->at(0).get())->name.isNull());
}

TEST_F(DatabaseConnectionTest, KeyColumnResults)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE t (ord INTEGER, key, name TEXT);"
                       "INSERT INTO t VALUES (1, 1, 'one'), (2, NULL, 'no key'), (3, 'a', 'text a'),"
                       " (4, 1.0, 'one again'), (5, X'', 'empty blob'), (6, X'61', 'bytes a'), (7, 2.5, 'half');")));
    // The key column is declared without a type, so SQLite stores 1, 1.0, 'a' and X'61'
    // unconverted and the keys reach the map in different types.
    const QString sql = QStringLiteral("SELECT key, name FROM t ORDER BY ord");

    const auto objects = connection->executeRawSQLStatement(sql, TestRow::staticMetaObject, QStringLiteral("key"));
    ASSERT_TRUE(objects);
    // Seven rows give four entries: the rows with NULL and the empty blob have no key and are left
    // out, and row 4 with key 1.0 takes the place of row 1.
    const std::vector<std::pair<QVariant, QString>> expected{
        {QVariant(qint64(1)), QStringLiteral("one again")}, // 1 and 1.0 are one key: the later row stays
        {QVariant(QStringLiteral("a")), QStringLiteral("text a")},
        {QVariant(QByteArray("a")), QStringLiteral("bytes a")}, // bytes are not the text of the same letters
        {QVariant(2.5), QStringLiteral("half")},
    };
    EXPECT_EQ(objects->size(), expected.size());
    for (const auto& [key, name] : expected) {
        // The lookup uses the map's own hash and equality, so finding qint64(1) works although the
        // row that stayed was keyed by 1.0.
        const auto found = objects->find(key);
        ASSERT_NE(found, objects->end()) << Describe(key).toStdString();
        auto* row = qobject_cast<TestRow*>(found->second.get());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->name, name);
        EXPECT_EQ(row->key, QStringLiteral("untouched")) << "the key column is never set on a row";
    }

    const auto dictionaries = connection->executeRawSQLStatement(sql, kRawSQLDictionaryRows, QStringLiteral("key"));
    ASSERT_TRUE(dictionaries);
    EXPECT_EQ(dictionaries->size(), expected.size());
    // Dictionary rows drop the key column in the same way: only "name" is left in the entry.
    EXPECT_EQ(dictionaries->at(QVariant(QStringLiteral("a"))),
        Map({{QStringLiteral("name"), QStringLiteral("text a")}}));

    // A key that names no column, or differs in case, leaves every row out.
    for (const QString& key : {QStringLiteral("KEY"), QStringLiteral("absent"), QString()}) {
        const auto none = connection->executeRawSQLStatement(sql, kRawSQLDictionaryRows, key);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << key.toStdString();
    }
}

TEST_F(DatabaseConnectionTest, WithoutRowClassARowIsItsLastValue)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral(
        "CREATE TABLE t (ord, k, a, b);"
        "INSERT INTO t VALUES (1, 'x', 1, 'last'), (2, 'y', 2, NULL), (3, 'y', 3, NULL), (4, 'z', 4, 5);")));
    const auto values = connection->executeRawSQLStatement(QStringLiteral("SELECT k, a, b FROM t ORDER BY ord"),
        kRawSQLValueRows);
    ASSERT_TRUE(values);
    // Only column b, the last one, remains of each row. Without a key the two NULL rows stay as
    // invalid values, so the list keeps one element per row.
    EXPECT_EQ(*values, (QList<QVariant>{QStringLiteral("last"), QVariant(), QVariant(), qint64(5)}));

    // With a key: a row that ends as no value removes its key's entry.
    const auto keyed = connection->executeRawSQLStatement(
        QStringLiteral("SELECT k, b FROM (SELECT 0 AS ord, 'y' AS k, 'back' AS b UNION ALL SELECT ord, k, b FROM t)"
                       " ORDER BY ord"),
        kRawSQLValueRows, QStringLiteral("k"));
    ASSERT_TRUE(keyed);
    // Key y first receives 'back' from the row with ord 0, then the row with ord 2 ends in NULL
    // and removes it. The row with ord 3 finds nothing left to remove, so x and z remain.
    EXPECT_EQ(keyed->size(), 2u);
    EXPECT_EQ(keyed->at(QVariant(QStringLiteral("x"))), QVariant(QStringLiteral("last")));
    EXPECT_EQ(keyed->at(QVariant(QStringLiteral("z"))), QVariant(qint64(5)));

    // Only the key column: the row is the null object.
    const auto onlyKey = connection->executeRawSQLStatement(QStringLiteral("SELECT 'k' AS k"), kRawSQLValueRows,
        QStringLiteral("k"));
    ASSERT_TRUE(onlyKey);
    ASSERT_EQ(onlyKey->size(), 1u);
    // With the key taken out no column is left to give a value. The entry is still made and holds
    // a null pointer value, which differs from an invalid QVariant: that one would have removed
    // the entry.
    EXPECT_EQ(onlyKey->begin()->second.typeId(), QMetaType::Nullptr);
}

TEST(RawSQLKey, NumbersTextsAndBytesCompareByWhatTheyHold)
{
    // Integers and doubles are equal only when they hold exactly the same number. Converted to
    // double, 2^53 + 1 rounds to 2^53 and the largest qint64 rounds to 2^63, so a comparison
    // through double would wrongly match both pairs.
    const struct {
        QVariant a;
        QVariant b;
        bool equal;
    } cases[] = {
        {qint64(1), 1.0, true},
        {qint64(-3), -3.0, true},
        {qint64(0), -0.0, true},
        {qint64(1), 1.5, false},
        {qint64(9007199254740993), 9007199254740992.0, false}, // 2^53 + 1 has no double
        {qint64(9223372036854775807), 9223372036854775808.0, false},
        {2.5, 2.5, true},
        {QStringLiteral("1"), qint64(1), false},
        {QStringLiteral("a"), QByteArray("a"), false},
        {QStringLiteral("a"), QStringLiteral("a"), true},
        {QByteArray("a"), QByteArray("a"), true},
        {QStringLiteral("a"), QStringLiteral("A"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawSQLKeyEqual()(c.a, c.b), c.equal)
            << Describe(c.a).toStdString() << " " << Describe(c.b).toStdString();
        // Equality must not depend on the order of the operands, which matters here because the
        // two sides often have different types.
        EXPECT_EQ(RawSQLKeyEqual()(c.b, c.a), c.equal);
        // An unordered map needs equal keys to have equal hashes, or it would look in the wrong
        // bucket. The pair 0 and -0.0 is a demanding one, since the two doubles 0.0 and -0.0
        // differ in their bits. Unequal keys may share a hash, so that is not checked.
        if (c.equal) {
            EXPECT_EQ(RawSQLKeyHash()(c.a), RawSQLKeyHash()(c.b)) << Describe(c.a).toStdString();
        }
    }
}

// Runs in a child: the broken precondition that CORVANE_TEST_CASE names.
TEST(DatabaseConnectionChild, DISABLED_BrokenPrecondition)
{
    // The opening is not part of what is tested; each branch below then makes one call that is
    // expected to end the process.
    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    if (which == QStringLiteral("unknown column")) {
        // TestRow has no property of this name, so the column has nowhere to go. In a dictionary
        // row the same column would be accepted.
        connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS nosuchproperty"), TestRow::staticMetaObject);
    } else if (which == QStringLiteral("not an object class")) {
        connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS x"), GadgetRow::staticMetaObject);
    } else if (which == QStringLiteral("no invokable constructor")) {
        connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS x"), FixedRow::staticMetaObject);
    } else if (which == QStringLiteral("no statement text")) {
        connection->executeRawSQLStatement(QString());
    } else if (which == QStringLiteral("no statements text")) {
        connection->executeRawSQLStatements(QString());
    }
    // Reached when the chosen call returns, or when the variable names none of the cases. The
    // parent looks for this text and fails if it finds it.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseConnectionAbort, BrokenPreconditionsEndTheProcess)
{
    // These strings must match the branches of the child test letter by letter, and each runs in a
    // process of its own because the previous one has ended.
    for (const char* which : {"unknown column", "not an object class", "no invokable constructor", "no statement text",
             "no statements text"}) {
        const ChildResult result = RunTestInChild(QStringLiteral("DatabaseConnectionChild.DISABLED_BrokenPrecondition"),
            {QStringLiteral("CORVANE_TEST_CASE=") + QString::fromUtf8(which)});
        EXPECT_TRUE(result.crashed) << which;
        // A crash alone could have another cause. The marker shows that it was a checked condition
        // that ended the process.
        EXPECT_TRUE(result.standardOutput.contains("<CONDITION FAILED>")) << which;
        EXPECT_FALSE(result.standardOutput.contains("not reached")) << which;
    }
}

TEST_F(DatabaseConnectionTest, ARowClassThatCannotTakeTheRowsGivesNoResultWhenTheProcessGoesOn)
{
    auto connection = openMemory();
    // With the threshold one step above the abort level, a failed condition no longer ends the
    // process, and the calls have to fall back on returning no result. The previous threshold
    // returns when this object goes out of scope.
    const LogThreshold aboveAbort(static_cast<LogLevel>(kLogLevel_Abort + 1));
    EXPECT_FALSE(
        connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS nosuchproperty"), TestRow::staticMetaObject));
    EXPECT_FALSE(connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS x"), GadgetRow::staticMetaObject));
    EXPECT_FALSE(connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS x"), FixedRow::staticMetaObject));
    // The key "y" names no column here, and the row class is refused all the same.
    EXPECT_FALSE(connection->executeRawSQLStatement(QStringLiteral("SELECT 1 AS x"), FixedRow::staticMetaObject,
        QStringLiteral("y")));
    EXPECT_FALSE(connection->executeRawSQLStatement(QString()));
    EXPECT_FALSE(connection->executeRawSQLStatements(QString()));
}

// ---------------------------------------------------------------------------------------------
// Failures of one statement

TEST_F(DatabaseConnectionTest, FailingStatementsGiveNoResultAfterOneLine)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE t (x INTEGER UNIQUE); INSERT INTO t VALUES (1), (2), (3), (4);")));
    // Blank text and a lone comment compile to no statement at all, and stepping that gives code
    // 21, SQLite's misuse. The connection itself has recorded no error, hence the odd wording "not
    // an error".
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"SELEKT 1", "Failed preparing raw SQL statement \"SELEKT 1\": near \"SELEKT\": syntax error (1)"},
        {"   ", "Failed executing raw SQL statement \"   \": not an error (21)"},
        {"-- nothing", "Failed executing raw SQL statement \"-- nothing\": not an error (21)"},
        // Fails on its third row: the rows before it are not handed out.
        {"SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x END AS name FROM t ORDER BY x",
            "Failed executing raw SQL statement \"SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x "
            "END AS name FROM t ORDER BY x\": integer overflow (1)"},
        {"INSERT INTO t VALUES (2)",
            "Failed executing raw SQL statement \"INSERT INTO t VALUES (2)\": UNIQUE constraint failed: t.x (19)"},
    };
    for (const auto& c : cases) {
        LogRecorder log;
        EXPECT_FALSE(connection->executeRawSQLStatement(QString::fromUtf8(c.sql))) << c.sql;
        // The dictionary and the object form of the call must fail alike. The INSERT can be
        // repeated too, since its first failure changed nothing.
        EXPECT_FALSE(connection->executeRawSQLStatement(QString::fromUtf8(c.sql), TestRow::staticMetaObject)) << c.sql;
        const QStringList errors = log.messages(kLogLevel_Error);
        ASSERT_EQ(errors.size(), 2) << c.sql;
        EXPECT_EQ(errors[0], QString::fromUtf8(c.message));
        EXPECT_EQ(errors[1], errors[0]);
        // Counts the lines of all captured levels, so apart from the two errors nothing else may
        // have been logged.
        EXPECT_EQ(log.lines().size(), 2);
    }
    // The connection goes on working after each of them.
    EXPECT_EQ(connection->executeRawSQLStatement(QStringLiteral("SELECT count(*) AS n FROM t"))
                  ->value(0)
                  .value(QStringLiteral("n")),
        QVariant(qint64(4)));
}

// ---------------------------------------------------------------------------------------------
// Several statements, vacuum

TEST_F(DatabaseConnectionTest, StatementsRunInTurnAndStopAtTheFirstFailure)
{
    // The statements are compiled one by one as they are reached, so an INSERT may use a table
    // created earlier in the same text, and the missing table "nowhere" is found only after the
    // first row is in. Error lines quote the whole text, not just the failing statement.
    const struct {
        const char* sql;
        bool succeeds;
        qint64 rowsAfter; // rows of t afterwards; -1: no table
        const char* error;
    } cases[] = {
        {"", true, -1, nullptr},
        {"CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1)", true, 1, nullptr},
        {"CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)", false, 1,
            "Failed executing raw SQL statements \"CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t "
            "VALUES (1)\": UNIQUE constraint failed: t.x (19)"},
        {"CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO t VALUES (3)",
            false, 1,
            "Failed preparing raw SQL statements \"CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO nowhere "
            "VALUES (2); INSERT INTO t VALUES (3)\": no such table: nowhere (1)"},
        // Rows are run through and ignored; empty stretches and a trailing comment are passed over.
        {"CREATE TABLE t (x); INSERT INTO t VALUES (1), (2); SELECT * FROM t;; ; INSERT INTO t VALUES (3); -- done\n",
            true, 3, nullptr},
        {"/* only a comment */", false, -1,
            "Failed executing raw SQL statements \"/* only a comment */\": not an error (21)"},
    };
    for (const auto& c : cases) {
        // A new database for each case, because several of them create a table of the same name.
        auto connection = openMemory();
        LogRecorder log;
        EXPECT_EQ(connection->executeRawSQLStatements(QString::fromUtf8(c.sql)), c.succeeds) << c.sql;
        const QStringList errors = log.messages(kLogLevel_Error);
        if (c.error) {
            ASSERT_EQ(errors.size(), 1) << c.sql;
            EXPECT_EQ(errors[0], QString::fromUtf8(c.error));
        } else {
            EXPECT_TRUE(errors.empty()) << c.sql;
        }
        log.clear();
        // Asks what is left after the run. The statements before a failure are not undone: in both
        // failing cases with a table, its first row is still there.
        const auto count = connection->executeRawSQLStatement(QStringLiteral("SELECT count(*) AS n FROM t"));
        if (c.rowsAfter < 0) {
            EXPECT_FALSE(count) << c.sql;
        } else {
            ASSERT_TRUE(count) << c.sql;
            EXPECT_EQ(count->value(0).value(QStringLiteral("n")), QVariant(c.rowsAfter)) << c.sql;
        }
    }
}

TEST_F(DatabaseConnectionTest, VacuumIsRefusedInsideASavepoint)
{
    const QString file = makeDatabase("vacuum.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->vacuum());
    // Outside a transaction SAVEPOINT starts one, as BEGIN would, and SQLite refuses VACUUM while
    // it is open. The same call succeeded just before.
    ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral("SAVEPOINT s")));
    LogRecorder log;
    EXPECT_FALSE(connection->vacuum());
    ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
    // The wording is that of executeRawSQLStatements, with VACUUM as its text.
    EXPECT_EQ(log.messages(kLogLevel_Error)[0],
        QStringLiteral("Failed executing raw SQL statements \"VACUUM\": cannot VACUUM from within a transaction (1)"));
}

// ---------------------------------------------------------------------------------------------
// Busy rule

TEST_F(DatabaseConnectionTest, ABusyStepIsTriedFiveTimesMore)
{
    const QString file = makeDatabase("busy.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file);
    ASSERT_TRUE(connection);
    // Loads the schema now, so that the statement below compiles and only its step meets the lock.
    ASSERT_TRUE(connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t")));

    // The second handle takes the exclusive lock only after the connection has read the schema.
    // Taken earlier, the lock would also be met before the step.
    SQLiteDatabase other = OpenSQLiteFixture(file, SQLITE_OPEN_READWRITE);
    ExecuteSQLiteFixture(other.get(), "BEGIN EXCLUSIVE");
    LogRecorder log;
    EXPECT_FALSE(connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t")));

    const QRegularExpression busyLine(QStringLiteral(
        "^SQLite database is busy: trying again in 20 ms \\(thread = 0x[0-9a-f]+ \\| statement = 0x[0-9a-f]+ \\| "
        "retries = (\\d)\\)$"));
    const QStringList verbose = log.messages(kLogLevel_Verbose);
    // One first try and five repeats make six steps in all; a line is written before each repeat
    // and none after the last failure.
    ASSERT_EQ(verbose.size(), 5);
    for (qsizetype i = 0; i < verbose.size(); ++i) {
        const QRegularExpressionMatch match = busyLine.match(verbose[i]);
        ASSERT_TRUE(match.hasMatch()) << verbose[i].toStdString();
        // The number in the line counts the repeats already made, so it runs from 0 to 4.
        EXPECT_EQ(match.captured(1).toInt(), static_cast<int>(i));
    }
    ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
    EXPECT_EQ(log.messages(kLogLevel_Error)[0],
        QStringLiteral("Failed executing raw SQL statement \"SELECT x FROM t\": database is locked (5)"));
    // The error comes last, after all the retry lines, and it is logged once and not per try.
    EXPECT_EQ(log.lines().back().level, kLogLevel_Error);

    // With the lock gone the same connection must work at once: the empty log shows that no retry
    // was needed and that nothing was left over from the failed statement.
    ExecuteSQLiteFixture(other.get(), "COMMIT");
    log.clear();
    EXPECT_TRUE(connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t")));
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------------------------
// Collation

TEST(UTF8Collation, ComparesWithoutCaseOrLocale)
{
    // The results must be exactly -1, 0 or 1. Some literals are split because a hex escape
    // swallows all hex digits that follow, so "\x89" directly before "cole" would take in the c.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"apple", "Banana", -1},
        {"Banana", "apple", 1},
        {"apple", "APPLE", 0},
        {"\xc3\x89"
         "cole",
            "\xc3\xa9"
            "COLE",
            0}, // École, éCOLE
        {"\xc3\x85ngstr\xc3\xb6m", "\xc3\xa5NGSTR\xc3\x96M", 0},
        {"a", "ab", -1},
        {"", "", 0},
        {"", "a", -1},
        {"z", "\xc3\xa9", -1}, // no locale: é follows z
        {"abc", "ab\xff", -1}, // invalid UTF-8 follows every valid text
        {"ab\xff", "ab\xfe", 1},
        {"ab\xff", "ab\xff", 0},
    };
    for (const auto& c : cases) {
        // Lengths are passed in bytes, as SQLite does for a collation, whose texts need not end in
        // a NUL. An accented letter such as é thus counts as two.
        const int la = static_cast<int>(std::strlen(c.a));
        const int lb = static_cast<int>(std::strlen(c.b));
        EXPECT_EQ(UTF8CollationCompare(nullptr, la, c.a, lb, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign. SQLite relies on this, since sorting and indexes
        // on such a column go wrong if the order contradicts itself.
        EXPECT_EQ(UTF8CollationCompare(nullptr, lb, c.b, la, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST_F(DatabaseConnectionTest, ColumnsSortAndCompareByTheCollation)
{
    // Only a connection that registered the collation can create such a column.
    const QString file = makeDatabase("collate.db", "PRAGMA user_version = 1;");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE words (w TEXT COLLATE utf8);"
                       "INSERT INTO words VALUES ('cherry'), ('Banana'), ('apple'), ('\u00c9cole'), ('APPLE');")));
    const auto sorted = connection->executeRawSQLStatement(QStringLiteral("SELECT w FROM words ORDER BY w, rowid"),
        kRawSQLValueRows);
    ASSERT_TRUE(sorted);
    // "apple" and "APPLE" are equal to the collation, so rowid decides between them: they were
    // inserted third and fifth. É is not treated as an e and follows all the plain letters.
    EXPECT_EQ(*sorted,
        (QList<QVariant>{QStringLiteral("apple"), QStringLiteral("APPLE"), QStringLiteral("Banana"),
            QStringLiteral("cherry"), QStringLiteral("\u00c9cole")}));
    const auto matches = connection->executeRawSQLStatement(
        QStringLiteral("SELECT count(*) FROM words WHERE w = '\u00e9COLE' OR w = 'apple'"), kRawSQLValueRows);
    ASSERT_TRUE(matches);
    // The comparison takes the collation from the column: éCOLE matches one row and apple matches
    // two, which makes three.
    EXPECT_EQ(*matches, QList<QVariant>{qint64(3)});
}

// ---------------------------------------------------------------------------------------------
// Backup

TEST_F(DatabaseConnectionTest, BackupReplacesTheTargetWithACopy)
{
    const QString source = makeDatabase("source.db",
        "CREATE TABLE a (x INTEGER, y TEXT); INSERT INTO a VALUES (1, 'one'), (4294967297, 'big');"
        "CREATE TABLE b (z BLOB); INSERT INTO b VALUES (X'0102');");
    const QString existing = makeDatabase("existing.db", "CREATE TABLE old (q); INSERT INTO old VALUES (9);");
    // Read-only is enough for the source, as a backup does not change it.
    auto connection = DatabaseConnection::initWithDatabaseAtPath(source, false);
    ASSERT_TRUE(connection);

    // One target already holds another table, the other does not exist. Unlike the opening of a
    // connection, a backup creates a missing file.
    for (const QString& target : {existing, path("new.db")}) {
        LogRecorder log;
        ASSERT_TRUE(connection->backupToNewDatabaseAtPath(target)) << target.toStdString();
        EXPECT_TRUE(log.lines().empty());
        // Opens the target anew, so what is checked is what the backup left in the file.
        auto copy = DatabaseConnection::initWithDatabaseAtPath(target, false);
        ASSERT_TRUE(copy);
        const auto tables = copy->executeRawSQLStatement(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), kRawSQLValueRows);
        ASSERT_TRUE(tables);
        // The table "old" is gone: the target's contents are replaced as a whole and not merged
        // with the source.
        EXPECT_EQ(*tables, (QList<QVariant>{QStringLiteral("a"), QStringLiteral("b")}));
        // The subquery brings the blob from table b into each row, so a single result covers both
        // tables and integers, text and bytes.
        const auto rows = copy->executeRawSQLStatement(
            QStringLiteral("SELECT x, y, (SELECT z FROM b) AS z FROM a ORDER BY x"));
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows,
            (QList<QVariantMap>{
                Map({{QStringLiteral("x"), qint64(1)}, {QStringLiteral("y"), QStringLiteral("one")},
                    {QStringLiteral("z"), QByteArray("\x01\x02")}}),
                Map({{QStringLiteral("x"), qint64(4294967297)}, {QStringLiteral("y"), QStringLiteral("big")},
                    {QStringLiteral("z"), QByteArray("\x01\x02")}}),
            }));
    }
}

TEST_F(DatabaseConnectionTest, BackupFailures)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1)")));

    // The folders in this path do not exist. A backup may create the file but not the folders
    // above it, so it already fails on opening the target.
    const QString unreachable = path("no/such/folder/copy.db");
    {
        LogRecorder log;
        EXPECT_FALSE(connection->backupToNewDatabaseAtPath(unreachable));
        ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
        EXPECT_EQ(log.messages(kLogLevel_Error)[0],
            QStringLiteral("Failed opening database at \"%1\": unable to open database file (14)").arg(unreachable));
    }

    const QString locked = makeDatabase("locked.db", "CREATE TABLE old (q);");
    SQLiteDatabase other = OpenSQLiteFixture(locked, SQLITE_OPEN_READWRITE);
    // The target can be opened but not written, so this failure arises during the copying and has
    // a message of its own.
    ExecuteSQLiteFixture(other.get(), "BEGIN EXCLUSIVE");
    {
        LogRecorder log;
        EXPECT_FALSE(connection->backupToNewDatabaseAtPath(locked));
        ASSERT_EQ(log.messages(kLogLevel_Error).size(), 1);
        EXPECT_EQ(log.messages(kLogLevel_Error)[0],
            QStringLiteral("Failed performing backup to database \"%1\": database is locked (5)").arg(locked));
    }
    // The lock must be released first, or reading the target below would run into it.
    ExecuteSQLiteFixture(other.get(), "ROLLBACK");
    other.reset();
    auto target = DatabaseConnection::initWithDatabaseAtPath(locked, false);
    ASSERT_TRUE(target);
    // The former table is still there, so a backup that fails on a locked target leaves its
    // contents in place.
    EXPECT_EQ(*target->executeRawSQLStatement(QStringLiteral("SELECT name FROM sqlite_master"), kRawSQLValueRows),
        QList<QVariant>{QStringLiteral("old")});
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(DatabaseConnectionTest, AStatementLeftOpenOnTheConnectionIsLoggedWhenItCloses)
{
    const QString file = makeDatabase("left-open.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file, false);
    ASSERT_TRUE(connection);
    sqlite3_stmt* statement = nullptr;
    // Prepared on the raw handle, so the connection does not know of this statement and cannot
    // finalize it when it closes.
    ASSERT_EQ(sqlite3_prepare_v2(connection->rawHandle(), "SELECT x FROM t", -1, &statement, nullptr), SQLITE_OK);
    {
        LogRecorder log;
        // The test holds the last reference, so this destroys the connection and closes the
        // database. The statement stays usable for sqlite3_finalize afterwards, which requires
        // that SQLite's handle lives on until its last statement is gone.
        connection.reset();
        // Messages of all captured levels are compared, so the closing must log this one line and
        // nothing more.
        EXPECT_EQ(log.messages(),
            QStringList{QStringLiteral("Failed closing database at \"%1\": unable to close due to unfinalized "
                                       "statements or unfinished backups (5)")
                            .arg(file)});
    }
    // The connection goes with its last statement.
    sqlite3_finalize(statement);
}

// ---------------------------------------------------------------------------------------------
// Statement cache

TEST_F(DatabaseConnectionTest, CachedStatementsAreKeptPerTextAndNeverHandedOutForAnother)
{
    auto connection = openMemory();
    ASSERT_TRUE(connection->executeRawSQLStatements(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (7)")));
    static const char kCount[] = "SELECT count(*) FROM t";
    sqlite3_stmt* statement = connection->cachedStatement(kCount);
    ASSERT_TRUE(statement);
    // The same pointer comes back, which means the connection keeps the statement. A caller must
    // not finalize it, as a later call would hand it out again.
    EXPECT_EQ(connection->cachedStatement(kCount), statement);
    ASSERT_EQ(DatabaseStepStatement(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    // A cached statement has to be reset after use; otherwise its next user would carry on in the
    // middle of the old run.
    sqlite3_reset(statement);

    // A later text at the address of an earlier one gets its own statement.
    char buffer[64];
    std::strcpy(buffer, "SELECT x FROM t");
    sqlite3_stmt* first = connection->cachedStatement(buffer);
    ASSERT_TRUE(first);
    // Same address, new text. A cache that looked only at the pointer would return the first
    // statement, which reads x and gives 7; the right one reads x + 1 and gives 8.
    std::strcpy(buffer, "SELECT x + 1 FROM t");
    sqlite3_stmt* second = connection->cachedStatement(buffer);
    ASSERT_TRUE(second);
    EXPECT_STREQ(sqlite3_sql(second), "SELECT x + 1 FROM t");
    ASSERT_EQ(DatabaseStepStatement(second), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(second, 0), 8);
    sqlite3_reset(second);

    // A text the database cannot compile is an ordinary failure.
    EXPECT_EQ(connection->cachedStatement("SELECT * FROM nowhere"), nullptr);
    // The failure comes back as a null pointer, with code and message left on the handle. They
    // have to be read before the next call on the connection, which may overwrite them.
    EXPECT_EQ(sqlite3_errcode(connection->rawHandle()), SQLITE_ERROR);
    EXPECT_STREQ(sqlite3_errmsg(connection->rawHandle()), "no such table: nowhere");
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST_F(DatabaseConnectionTest, AConnectionServesAnotherThread)
{
    const QString file = makeDatabase("thread.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
    auto connection = DatabaseConnection::initWithDatabaseAtPath(file, false);
    ASSERT_TRUE(connection);
    // First used on this thread, so the job below takes over a connection that is already in use
    // elsewhere and not a fresh one.
    ASSERT_TRUE(connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t")));
    // Declared outside the thread and captured by reference. The thread writes it, and reading it
    // here is correct only after join().
    std::optional<QList<QVariant>> rows;
    std::thread job([&] {
        rows = connection->executeRawSQLStatement(QStringLiteral("SELECT x FROM t ORDER BY x"), kRawSQLValueRows);
    });
    job.join();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (QList<QVariant>{qint64(1), qint64(2)}));
}

#include "DatabaseConnectionTest.moc"
