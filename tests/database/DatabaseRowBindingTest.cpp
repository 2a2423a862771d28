/*
 * Checks how column values pass between SQLite and DatabaseObject, using one table with six
 * columns of different types. The reading tests insert SQL literals and look at the fetched
 * object, the round-trip test writes objects and fetches them again, and the binding test hands
 * values straight to BindColumnObject on a bare statement. The fixture gives each test a new
 * database file whose table comes from the same definition that the fetches use. Values of the
 * wrong kind end the process, so they are bound in a child process that the last test starts and
 * judges by its output.
 */
#include "DatabaseAbortCases.h"
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseRowBinding.h"
#include "DatabaseSchema.h"
#include "DatabaseTestFixtures.h"
#include "SQLiteFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One column of each type, as a table that no class declares.
std::shared_ptr<DatabaseSchemaTable> ValuesTable()
{
    // The order of the columns matters: tests below pick them by index, so i is 0, d is 1, s is 2,
    // u is 3, t is 4 and b is 5. A new column belongs at the end, or those indices must change
    // too.
    return DatabaseSchemaTable::initWithName(QStringLiteral("v"), QStringLiteral("SELECT v.* FROM v"),
        QStringLiteral("_id_"),
        {DatabaseSchemaColumn::initWithName(QStringLiteral("i"), DatabaseSQLColumnTypeInt, 0),
            DatabaseSchemaColumn::initWithName(QStringLiteral("d"), DatabaseSQLColumnTypeDouble, 0),
            DatabaseSchemaColumn::initWithName(QStringLiteral("s"), DatabaseSQLColumnTypeString, 0),
            DatabaseSchemaColumn::initWithName(QStringLiteral("u"), DatabaseSQLColumnTypeURL, 0),
            DatabaseSchemaColumn::initWithName(QStringLiteral("t"), DatabaseSQLColumnTypeDate, 0),
            DatabaseSchemaColumn::initWithName(QStringLiteral("b"), DatabaseSQLColumnTypeData, 0)});
}

// Holds the table definition, the folder and the open connection. GoogleTest builds a new fixture
// for each test, so rows left by one test are not seen by the next.
class DatabaseRowBindingTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp also keeps the test body from running, so the tests can use
    // m_connection without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_connection = DatabaseOpenWithTables(m_folder.filePath(QStringLiteral("values.db")), {m_schema->sqlTable()});
        ASSERT_TRUE(m_connection);
    }

    const DatabaseSQLTable& table() const { return m_schema->sqlTable(); }

    // The object of the one row that sql inserts.
    DatabaseObjectRef readBack(const QString& sql)
    {
        // Old rows are deleted in the same call that inserts the new one, which lets a test call
        // this in a loop and still find exactly one row.
        EXPECT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral("DELETE FROM v; ") + sql));
        const auto objects = m_connection->fetchAllObjectsInSQLTable(table());
        EXPECT_TRUE(objects && objects->size() == 1) << sql.toStdString();
        // Null stands for a failed fetch or a wrong number of rows. The EXPECT above does not stop
        // the caller, so callers have to check the result before they use it.
        return objects && objects->size() == 1 ? objects->first() : nullptr;
    }

    std::shared_ptr<DatabaseSchemaTable> m_schema = ValuesTable();
    // Declared before the connection, so it is destroyed after it: the fixture lets go of the
    // connection before the directory is removed.
    QTemporaryDir m_folder;
    std::shared_ptr<DatabaseConnection> m_connection;
};

} // namespace

TEST_F(DatabaseRowBindingTest, NullReadsAsZeroOrNoValue)
{
    // Only the row id is given, so the other six columns hold NULL.
    DatabaseObjectRef object = readBack(QStringLiteral("INSERT INTO v (_id_) VALUES (1)"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->sqlRowID(), 1);
    EXPECT_FALSE(object->wasModified());
    // The two number columns have no form for a missing value and read as 0, while text, URL, date
    // and data give an invalid QVariant.
    EXPECT_EQ(object->valueForProperty(QStringLiteral("i")), QVariant(0));
    EXPECT_EQ(object->valueForProperty(QStringLiteral("d")), QVariant(0.0));
    for (const char* property : {"s", "u", "t", "b"}) {
        EXPECT_FALSE(object->valueForProperty(QString::fromUtf8(property)).isValid()) << property;
    }
}

TEST_F(DatabaseRowBindingTest, ValuesReadByColumnType)
{
    // Each literal is pasted into the SQL as it stands, so texts bring their own quotes. Integers
    // keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, and 2147483648 is 2^31 and
    // reads as -2147483648. The real 7.9 loses its fraction and reads as 7. For dates,
    // 3061152000.0 alone means no date, as the case half a second later shows.
    const struct {
        const char* property;
        const char* literal;
        QVariant expected;
    } cases[] = {
        {"i", "4294967297", QVariant(1)}, {"i", "2147483648", QVariant(-2147483647 - 1)}, {"i", "-1", QVariant(-1)},
        {"i", "7.9", QVariant(7)}, {"d", "2.5", QVariant(2.5)}, {"d", "3", QVariant(3.0)},
        {"s", "'text'", QVariant(QStringLiteral("text"))},
        {"s", "'\xc3\xa9t\xc3\xa9'", QVariant(QStringLiteral("\u00e9t\u00e9"))},
        {"s", "CAST(X'C328' AS TEXT)", QVariant()},   // invalid UTF-8: no value, no U+FFFD
        {"s", "CAST(X'EDA080' AS TEXT)", QVariant()}, // an encoded surrogate
        {"u", "'http://example.com/a%20b'", QVariant(QUrl(QStringLiteral("http://example.com/a%20b")))},
        {"u", "'http://exa mple.com/'", QVariant()},   // no valid URL: no value
        {"u", "'http://example.com/%zz'", QVariant()}, // read strictly
        {"u", "CAST(X'C328' AS TEXT)", QVariant()}, {"t", "0.0", QVariant::fromValue(DatabaseDate(0.0))},
        {"t", "-86400.25", QVariant::fromValue(DatabaseDate(-86400.25))},
        {"t", "3061152000.0", QVariant()}, // the no-date sentinel
        {"t", "3061152000.5", QVariant::fromValue(DatabaseDate(3061152000.5))},
        {"b", "X'0001FF'", QVariant(QByteArray("\x00\x01\xff", 3))},
        {"b", "X''", QVariant()}, // a zero-length blob reads as no value
    };
    for (const auto& testCase : cases) {
        // No row id is named here, so SQLite assigns one; the columns not named stay NULL.
        const QString sql = QStringLiteral("INSERT INTO v (%1) VALUES (%2)")
                                .arg(QString::fromUtf8(testCase.property), QString::fromUtf8(testCase.literal));
        DatabaseObjectRef object = readBack(sql);
        ASSERT_TRUE(object) << testCase.literal;
        const QVariant value = object->valueForProperty(QString::fromUtf8(testCase.property));
        // The type is compared as well because QVariant equality converts between number types: an
        // int 3 would equal a double 3.0, and a column read as the wrong type could pass.
        EXPECT_EQ(value.typeId(), testCase.expected.typeId()) << testCase.literal;
        EXPECT_EQ(value, testCase.expected) << testCase.literal;
    }

    // A zero-length text is an empty text, not nil.
    DatabaseObjectRef empty = readBack(QStringLiteral("INSERT INTO v (s) VALUES ('')"));
    const QVariant text = empty->valueForProperty(QStringLiteral("s"));
    // This comes first because toString() on an invalid QVariant gives a null string, which also
    // counts as empty. The type and the isNull check together tell an empty text from no value.
    ASSERT_EQ(text.typeId(), QMetaType::QString);
    EXPECT_FALSE(text.toString().isNull());
    EXPECT_TRUE(text.toString().isEmpty());
}

TEST_F(DatabaseRowBindingTest, ValuesRoundTrip)
{
    // The addresses cover the parts where encoding could change a URL: escaped and raw spaces,
    // non-ASCII letters in host, path, query and fragment, an escaped slash in the query, a URL
    // without a host and an IPv6 host with a port.
    const QUrl urls[] = {
        QUrl(QStringLiteral("http://example.com/a%20b")),
        QUrl(QStringLiteral("https://example.com/\u00e4 \u00f6?q=\u00fc&r=%2F#fr\u00e4g")),
        QUrl(QStringLiteral("http://\u00fcml\u00e4ut.example/p")),
        QUrl(QStringLiteral("file:///tmp/with space/\u65e5\u672c")),
        QUrl(QStringLiteral("mailto:someone@example.com")),
        QUrl(QStringLiteral("http://[::1]:8080/p?x")),
    };
    // Index 3 is the URL column in the order set by ValuesTable.
    const DatabaseSQLColumnDefinition& u = table()->sqlColumns[3];
    for (const QUrl& url : urls) {
        ASSERT_TRUE(url.isValid()) << url.toString().toStdString();
        auto object = DatabaseObject::initWithSQLTable(table());
        // The URL goes in and comes out through the column definition, the other values through
        // the property name, so both ways of access are used on one object.
        object->setObjectForSQLColumn(QVariant(url), u);
        object->setValueForProperty(QVariant(QStringLiteral("")), QStringLiteral("s"));
        // Empty but not null, which decides what is stored: a null QByteArray would bind as NULL,
        // this one as a blob of length zero.
        object->setValueForProperty(QVariant(QByteArray("")), QStringLiteral("b"));
        object->setValueForProperty(QVariant::fromValue(DatabaseDate(1e-7)), QStringLiteral("t"));
        object->setValueForProperty(QVariant(-0.0), QStringLiteral("d"));
        ASSERT_TRUE(m_connection->insertObject(object.get()));
        // The insert has to give the object its new row id, since that id is what finds the row
        // again. Rows from earlier turns of the loop stay in the table.
        auto back = m_connection->fetchObjectInSQLTableWithSQLRowID(table(), object->sqlRowID());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->objectForSQLColumn(u), QVariant(url)) << url.toString().toStdString();
        // An empty text survives the trip, unlike the empty bytes checked next.
        EXPECT_EQ(back->valueForProperty(QStringLiteral("s")), QVariant(QStringLiteral("")));
        EXPECT_FALSE(back->valueForProperty(QStringLiteral("b")).isValid())
            << "empty bytes store as a zero-length blob";
        EXPECT_EQ(back->valueForProperty(QStringLiteral("t")), QVariant::fromValue(DatabaseDate(1e-7)));
    }
}

TEST_F(DatabaseRowBindingTest, ASlotThatReadsNullLetsItsValueGo)
{
    auto object = DatabaseObject::initWithSQLTable(table());
    object->setValueForProperty(QVariant(QStringLiteral("held")), QStringLiteral("s"));
    object->setValueForProperty(QVariant(QByteArray("held")), QStringLiteral("b"));
    ASSERT_TRUE(m_connection->insertObject(object.get()));
    // This changes the row without going through the object, which still holds both old values
    // until it is refetched.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral("UPDATE v SET s = NULL, b = NULL")));
    // The refetch fills the same object again, so a NULL has to clear the slot. Merely skipping
    // NULL columns would leave "held" in place.
    ASSERT_TRUE(m_connection->refetchObject(object.get()));
    EXPECT_FALSE(object->valueForProperty(QStringLiteral("s")).isValid());
    EXPECT_FALSE(object->valueForProperty(QStringLiteral("b")).isValid());
}

TEST_F(DatabaseRowBindingTest, BindingGivenValues)
{
    sqlite3_stmt* raw = nullptr;
    // Both result columns use parameter 1, so a single bind yields the value in column 0 and
    // SQLite's name for its storage type in column 1.
    ASSERT_EQ(sqlite3_prepare_v2(m_connection->rawHandle(), "SELECT ?1, typeof(?1)", -1, &raw, nullptr), SQLITE_OK);
    // Finalizes the statement when the test body ends, while the fixture still holds the
    // connection.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    const QString text = QStringLiteral("t\u00e9xt");
    const QByteArray bytes("\x01\x02", 2);
    // The number picks the column whose type rules the binding. A missing value becomes 0 or 0.0
    // in a number column and NULL in the others. The integer 4294967297 is cut to its low 32 bits
    // and binds as 1, the same result as when it is read from a row.
    const struct {
        int column;
        QVariant value;
        const char* type;
        QVariant expected;
    } cases[] = {
        {0, QVariant(), "integer", QVariant(qint64(0))},
        {0, QVariant(qint64(4294967297LL)), "integer", QVariant(qint64(1))},
        {0, QVariant(true), "integer", QVariant(qint64(1))},
        {1, QVariant(), "real", QVariant(0.0)},
        {1, QVariant(3), "real", QVariant(3.0)},
        {2, QVariant(), "null", QVariant()},
        {2, QVariant(QString()), "null", QVariant()},
        {2, QVariant(text), "text", QVariant(text)},
        {2, QVariant(QStringLiteral("")), "text", QVariant(QStringLiteral(""))},
        {3, QVariant(QUrl(QStringLiteral("http://a/b c"))), "text", QVariant(QStringLiteral("http://a/b%20c"))},
        {3, QVariant(QUrl()), "null", QVariant()},
        {4, QVariant::fromValue(DatabaseDate(-1.5)), "real", QVariant(-1.5)},
        {4, QVariant::fromValue(DatabaseDate()), "null", QVariant()},
        {5, QVariant(bytes), "blob", QVariant(bytes)},
        {5, QVariant(QByteArray("")), "blob", QVariant()},
        {5, QVariant(QByteArray()), "null", QVariant()},
    };
    for (const auto& testCase : cases) {
        const DatabaseSQLColumnDefinition& column = table()->sqlColumns[testCase.column];
        ASSERT_EQ(BindColumnObject(statement.get(), testCase.value, column, 1), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
        // The type name is what tells a zero-length blob from NULL, since both come out as an
        // invalid QVariant in the value check below.
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1)), testCase.type)
            << testCase.column << " " << testCase.value.toString().toStdString();
        const auto values = [&]() -> QVariant {
            // Reads the value by the storage type SQLite reports rather than by the column's
            // declared type, so a value bound as the wrong type is not quietly converted. NULL
            // takes the default branch.
            switch (sqlite3_column_type(statement.get(), 0)) {
            case SQLITE_INTEGER:
                return QVariant(qint64(sqlite3_column_int64(statement.get(), 0)));
            case SQLITE_FLOAT:
                return QVariant(sqlite3_column_double(statement.get(), 0));
            case SQLITE_TEXT:
                return QVariant(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0))));
            case SQLITE_BLOB:
                return sqlite3_column_bytes(statement.get(), 0) == 0
                    ? QVariant()
                    : QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement.get(), 0)),
                        sqlite3_column_bytes(statement.get(), 0)));
            default:
                return QVariant();
            }
        }();
        EXPECT_EQ(values, testCase.expected) << testCase.column;
        // SQLite refuses to bind to a statement that was stepped and not reset. Clearing the
        // bindings afterwards sets the parameter to NULL, so no value carries over into the next
        // case.
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
    }
}

TEST_F(DatabaseRowBindingTest, TheSelectLoopAppendsEveryRowInOrder)
{
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("INSERT INTO v (_id_, i) VALUES (5, 50), (2, 20), (9, 90)")));
    sqlite3_stmt* raw = nullptr;
    // Sorting by i downwards gives the row ids 9, 5, 2, which is neither the order of insertion
    // nor that of the ids.
    ASSERT_EQ(sqlite3_prepare_v2(m_connection->rawHandle(), "SELECT v.* FROM v WHERE i > ?1 ORDER BY i DESC", -1, &raw,
                  nullptr),
        SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);

    // The list starts with one object, so the loop is seen to append instead of replacing. Fetched
    // rows begin at index 1.
    DatabaseObjectList objects{DatabaseObject::initWithSQLTable(table())};
    // The largest i is 90, so a bound of 100 matches no row.
    sqlite3_bind_int(statement.get(), 1, 100);
    EXPECT_EQ(m_connection->_executeSelectStatement(statement.get(), table(), objects), SQLITE_DONE);
    EXPECT_EQ(objects.size(), 1) << "no row leaves the list as it was";

    // The statement has run to its end and must be reset before it takes a new bound.
    sqlite3_reset(statement.get());
    sqlite3_bind_int(statement.get(), 1, 0);
    EXPECT_EQ(m_connection->_executeSelectStatement(statement.get(), table(), objects), SQLITE_DONE);
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(objects[1]->sqlRowID(), 9);
    EXPECT_EQ(objects[2]->sqlRowID(), 5);
    EXPECT_EQ(objects[3]->sqlRowID(), 2);
    EXPECT_EQ(objects[3]->valueForProperty(QStringLiteral("i")), QVariant(20));
    for (const DatabaseObjectRef& object : objects) {
        EXPECT_EQ(object->sqlTable(), table());
        EXPECT_FALSE(object->wasModified());
    }
}

TEST_F(DatabaseRowBindingTest, ARowIDBeyond32BitsIsRefusedNotTruncated)
{
    // 2147483648 is 2^31, one more than the largest 32-bit signed integer. It sits between two
    // ordinary ids.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("INSERT INTO v (_id_, i) VALUES (1, 1), (2147483648, 2), (3, 3)")));
    DatabaseLogRecorder log;
    // One such row fails the whole fetch; the two good rows are not returned as a shorter list.
    EXPECT_FALSE(m_connection->fetchAllObjectsInSQLTable(table()));
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed fetching all DatabaseObject objects from %1: %2 (25)")
            .arg(m_connection->description(), QStringLiteral("row id is no 32-bit integer other than 0")));
    // The row that a truncated id would name is never written through.
    EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLWhereClause(table(), QStringLiteral("i = 2"), 0));
    // The two failed fetches leave the connection usable, and a row with an ordinary id can still
    // be read.
    auto first = m_connection->fetchObjectInSQLTableWithSQLRowID(table(), 1);
    ASSERT_TRUE(first);
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseRowBindingChild, DISABLED_Refusal)
{
    // The DISABLED_ prefix keeps this test out of a normal run. The environment variable names the
    // one case to carry out.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    auto schema = ValuesTable();
    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    // The statement reads no table, so v is never created here. The raw pointer below is borrowed,
    // so owned has to stay in scope until the end.
    const SQLiteStatement owned = PrepareSQLiteFixture(connection->rawHandle(), "SELECT ?1");
    sqlite3_stmt* statement = owned.get();
    const auto& columns = schema->sqlTable()->sqlColumns;
    // In each branch the value's kind differs from the column's: a number for s, a text for i, a
    // text for t. Texts are refused even where they look like a number or a date.
    if (which == QStringLiteral("number for a text")) {
        BindColumnObject(statement, QVariant(1), columns[2], 1);
    } else if (which == QStringLiteral("text for a number")) {
        BindColumnObject(statement, QVariant(QStringLiteral("1")), columns[0], 1);
    } else if (which == QStringLiteral("text for a date")) {
        BindColumnObject(statement, QVariant(QStringLiteral("2001-01-01")), columns[4], 1);
    }
    // Reached when a bind returns, or when the name matches no branch.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseRowBindingAbort, ValuesOfTheWrongKindEndTheProcess)
{
    // The names must match the strings compared in the child, or no bind takes place there. Each
    // is paired with the label expected from the abort.
    ExpectDatabaseAborts("DatabaseRowBindingChild.DISABLED_Refusal",
        {
            {"number for a text", "<CONDITION FAILED>"},
            {"text for a number", "<CONDITION FAILED>"},
            {"text for a date", "<CONDITION FAILED>"},
        });
}
