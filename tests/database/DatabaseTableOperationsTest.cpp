/*
 * Runs the connection's fetch, test, count and delete operations against a small database of
 * albums and photos. A fixture builds two schema tables, opens a file with them and fills in fixed
 * rows, so results can be checked by row id and order. Failures are checked by the value the call
 * returns (no list, null, false or 0) and by the lines a log recorder caught, since 0 or false can
 * also be a plain answer. Broken preconditions end the process, so they run in a child process, or
 * under a raised log threshold that lets the call return.
 */
#include "DatabaseAbortCases.h"
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseRowBinding.h"
#include "DatabaseSchema.h"
#include "DatabaseTestFixtures.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <memory>

// Never entered: nothing can make an object of it.
class Unentered : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Unentered, DatabaseObject)
};

namespace {

// The table's layout, for a class that was never entered; null when it cannot be prepared.
DatabaseSQLTable UnenteredLayout(const DatabaseSQLTableDefinition& like)
{
    // Filled in by hand, with the name and SELECT of the given table, so that it reads the same
    // rows and differs in the class they should become.
    auto unentered = std::make_shared<DatabaseSQLTableDefinition>();
    unentered->objectClass = &Unentered::staticMetaObject;
    unentered->name = like.name;
    unentered->fetchStatement = like.fetchStatement;
    for (const DatabaseSQLColumnDefinition& column : like.sqlColumns) {
        DatabaseSQLColumnDefinition copy;
        copy.propertyName = copy.columnName = column.columnName;
        copy.type = column.type;
        copy.getter = column.getter;
        unentered->sqlColumns.append(copy);
    }
    return PrepareSQLTable(*unentered) ? unentered : nullptr;
}

// Makes a new column on each call, since a schema column can belong to one table only.
std::shared_ptr<DatabaseSchemaColumn> Column(const char* name, DatabaseSQLColumnType type, uint64_t options = 0)
{
    return DatabaseSchemaColumn::initWithName(QString::fromUtf8(name), type, options);
}

// GoogleTest builds a new fixture for each test, so the folder, the file and the two schema tables
// are never shared and a test may change rows freely.
class DatabaseTableOperationsTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use m_connection without
    // checking it.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // A real file, because a second handle opens the same path in the test of a busy database.
        m_path = m_folder.filePath(QStringLiteral("tables.db"));
        m_connection = DatabaseOpenWithTables(m_path, {m_albums->sqlTable(), m_photos->sqlTable()});
        ASSERT_TRUE(m_connection);
        // Albums 1 to 3; photos 1 to 6, with a NULL name and a NULL album among them.
        ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral(
            "INSERT INTO album (_id_, title) VALUES (1, 'one'), (2, 'two'), (3, 'three');"
            "INSERT INTO photo (_id_, name, rating, album) VALUES (1, 'a', 3, 1), (2, 'b', 1, 1), (3, 'c', 2, 2),"
            " (4, NULL, 1, 2), (5, 'e', 3, NULL), (6, 'f', 2, 1);")));
    }

    const DatabaseSQLTable& albums() const { return m_albums->sqlTable(); }
    const DatabaseSQLTable& photos() const { return m_photos->sqlTable(); }
    // Finds a photo column by its exact name. The result is a reference, so an unknown name
    // records a failure and falls back to the first column; the reference lasts as long as
    // m_photos keeps its definition.
    const DatabaseSQLColumnDefinition& column(const char* name) const
    {
        for (const DatabaseSQLColumnDefinition& column : photos()->sqlColumns) {
            if (column.columnName == QLatin1String(name)) {
                return column;
            }
        }
        ADD_FAILURE() << name;
        return photos()->sqlColumns[0];
    }

    QString connection() const { return m_connection->description(); }

    std::shared_ptr<DatabaseSchemaTable> m_albums = DatabaseSchemaTable::initWithName(QStringLiteral("album"),
        QStringLiteral("SELECT album.* FROM album"), QString(), {Column("title", DatabaseSQLColumnTypeString)});
    // Photos come in the order of their rating, then their id.
    std::shared_ptr<DatabaseSchemaTable> m_photos = DatabaseSchemaTable::initWithName(QStringLiteral("photo"),
        QStringLiteral("SELECT photo.* FROM photo"), QStringLiteral("rating, photo._id_"),
        {Column("name", DatabaseSQLColumnTypeString, DatabaseSQLColumnOptionUnique),
            Column("rating", DatabaseSQLColumnTypeInt), Column("album", DatabaseSQLColumnTypeInt)});
    // Declared before m_connection, so that the connection is released first on destruction and
    // the folder is deleted after it.
    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<DatabaseConnection> m_connection;
};

// A failed fetch and an empty list both come out as an empty list here, so a test that must tell
// them apart checks the optional first. value_or returns a value, which the loop keeps alive.
QList<int> RowIDs(const std::optional<DatabaseObjectList>& objects)
{
    QList<int> ids;
    for (const DatabaseObjectRef& object : objects.value_or(DatabaseObjectList())) {
        ids.append(object->sqlRowID());
    }
    return ids;
}

} // namespace

TEST_F(DatabaseTableOperationsTest, EveryShapeOfListFetch)
{
    const QVariantList twoNames{QStringLiteral("a"), QStringLiteral("c")};
    // Each case holds a call and the row ids it should give, in order. By rating and then id the
    // photos run 2, 4 (rating 1), 3, 6 (rating 2), 1, 5 (rating 3).
    const struct {
        const char* name;
        std::function<std::optional<DatabaseObjectList>(DatabaseConnection&)> fetch;
        QList<int> ids;
    } cases[] = {
        {"all, in the fetch order", [&](DatabaseConnection& c) { return c.fetchAllObjectsInSQLTable(photos()); },
            {2, 4, 3, 6, 1, 5}},
        {"by a value", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("rating"), QVariant(3));
         }, {1, 5}},
        {"by nil: IS NULL", [&](DatabaseConnection& c) {
             // In SQL nothing equals NULL, so a null value needs IS NULL to find photo 4.
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("name"), QVariant());
         }, {4}},
        {"by a list of values", [&](DatabaseConnection& c) {
             // The table's fetch order decides, not the order of the values: c is photo 3 with
             // rating 2 and comes before a, photo 1 with rating 3.
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("name"), twoNames, QString(), 0);
         }, {3, 1}},
        {"by an empty list", [&](DatabaseConnection& c) {
             // An empty list matches no row and succeeds with an empty result, not with a failure.
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("name"), {}, QString(), 0);
         }, {}},
        {"by a list and an extra clause", [&](DatabaseConnection& c) {
             // Ratings 1 and 3 give photos 2, 4, 1 and 5; the clause then drops 4, of album 2, and
             // 5, whose album is NULL.
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"),
                 {QVariant(1), QVariant(3)}, QStringLiteral("album = 1"), 0);
         }, {2, 1}},
        // Appended as it stands: without its own parentheses an OR takes in more rows.
        {"an extra clause with OR", [&](DatabaseConnection& c) {
             // AND binds tighter than OR, so this reads as (rating 3 and album 1) or album 2:
             // photo 1 from the first half, 3 and 4 from the second, whatever their rating.
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"), {QVariant(3)},
                 QStringLiteral("album = 1 OR album = 2"), 0);
         }, {4, 3, 1}},
        {"by a list with a limit", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"),
                 {QVariant(1), QVariant(2), QVariant(3)}, QString(), 1);
         }, {2}},
        {"by a where clause", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("rating >= 2"), 0);
         }, {3, 6, 1, 5}},
        {"limit 0 is no limit", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("1"), 0);
         }, {2, 4, 3, 6, 1, 5}},
        {"limit 2", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("1"), 2);
         }, {2, 4}},
        {"limit 2^32 is no LIMIT 0", [&](DatabaseConnection& c) {
             // Cut to 32 bits this limit would be 0, and that of the next case 1. Both are far
             // above six rows, so the whole table comes back.
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("1"), 4294967296ULL);
         }, {2, 4, 3, 6, 1, 5}},
        {"limit 2^32 + 1 is no LIMIT 1", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("1"), 4294967297ULL);
         }, {2, 4, 3, 6, 1, 5}},
        {"the largest limit", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("1"), ~0ULL);
         }, {2, 4, 3, 6, 1, 5}},
        {"a SQL tail, without order or limit", [&](DatabaseConnection& c) {
             // The tail follows the SELECT and brings its own ORDER BY, so the ids come as 6, 3,
             // where the table's order would give 3, 6.
             return c.fetchObjectsInSQLTableWithSQL(photos(), QStringLiteral("WHERE rating = 2 ORDER BY _id_ DESC"));
         }, {6, 3}},
        {"no row", [&](DatabaseConnection& c) {
             return c.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("rating > 10"), 0);
         }, {}},
    };
    for (const auto& testCase : cases) {
        DatabaseLogRecorder log;
        const std::optional<DatabaseObjectList> objects = testCase.fetch(*m_connection);
        // Needed before RowIDs, which would turn a failed fetch into the empty list that some
        // cases expect.
        ASSERT_TRUE(objects) << testCase.name;
        EXPECT_EQ(RowIDs(objects), testCase.ids) << testCase.name;
        EXPECT_TRUE(log.empty()) << testCase.name;
    }
}

TEST_F(DatabaseTableOperationsTest, AJoinGivesAnObjectPerPointingRow)
{
    const DatabaseSQLColumnDefinition& album = column("album");
    // The first table supplies the objects, the second the pointing rows, and the column is the
    // one of the second that holds a row id of the first.
    auto joined = m_connection->fetchObjectsInSQLTableJoiningSQLTable(albums(), photos(), album, QString(), 0);
    ASSERT_TRUE(joined);
    // Albums have no fetch order, so the ids are sorted before the comparison. Photos 1, 2 and 6
    // point at album 1 and photos 3 and 4 at album 2; photo 5 points nowhere and album 3 has no
    // photo.
    QList<int> ids = RowIDs(joined);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(joined->first()->valueForProperty(QStringLiteral("title")).typeId(), QMetaType::QString);

    // Photos 2 and 4 have rating 1 and point at albums 1 and 2. With no order either may come
    // first, so just the number of rows is checked.
    auto filtered = m_connection->fetchObjectsInSQLTableJoiningSQLTable(albums(), photos(), album,
        QStringLiteral("photo.rating = 1"), 1);
    EXPECT_EQ(RowIDs(filtered).size(), 1);
    EXPECT_TRUE(RowIDs(m_connection->fetchObjectsInSQLTableJoiningSQLTable(albums(), photos(), album,
                           QStringLiteral("album._id_ = 3"), 0))
                    .isEmpty());
}

TEST_F(DatabaseTableOperationsTest, SingleObjectsTestsCountsAndDeletes)
{
    // One recorder spans the test, which ends by checking that it is empty: a missing row or a
    // delete that matches nothing is no error.
    DatabaseLogRecorder log;
    EXPECT_TRUE(m_connection->hasObjectInSQLTableWithSQLRowID(photos(), 3));
    EXPECT_FALSE(m_connection->hasObjectInSQLTableWithSQLRowID(photos(), 30));
    auto third = m_connection->fetchObjectInSQLTableWithSQLRowID(photos(), 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->valueForProperty(QStringLiteral("name")), QVariant(QStringLiteral("c")));
    EXPECT_FALSE(third->wasModified());
    EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithSQLRowID(photos(), 30));
    auto again = m_connection->fetchObjectInSQLTableWithSQLRowID(photos(), 3);
    EXPECT_NE(again, third);
    EXPECT_TRUE(again->isEqual(third.get()));

    // The result is the row id, not a bool: 5 for the photo named e, and 0 when no row matches.
    EXPECT_EQ(
        m_connection->hasObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"), QVariant(QStringLiteral("e"))),
        5);
    EXPECT_EQ(
        m_connection->hasObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"), QVariant(QStringLiteral("z"))),
        0);
    // rating is not unique: photos 3 and 6 both have 2, and the call gives the id of the first.
    EXPECT_EQ(m_connection->hasObjectInSQLTableWithUniqueSQLColumn(photos(), column("rating"), QVariant(2)), 3)
        << "the first of several";
    auto e = m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"),
        QVariant(QStringLiteral("e")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sqlRowID(), 5);
    EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"),
        QVariant(QStringLiteral("z"))));

    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 6u);
    EXPECT_EQ(m_connection->countObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("rating"), QVariant(1)),
        2u);
    EXPECT_EQ(m_connection->countObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("album"), QVariant()),
        1u);
    // A null string is treated like a null variant, so this counts photo 4 with its NULL name.
    EXPECT_EQ(m_connection->countObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("name"), QString()), 1u);

    EXPECT_TRUE(
        m_connection->deleteObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("rating"), QVariant(9)));
    // Each delete leaves fewer rows: photo 5 goes here, 2 and 4 by their rating, 6 by its name and
    // 3 by its id, which leaves photo 1.
    EXPECT_TRUE(m_connection->deleteObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("album"), QVariant()));
    EXPECT_FALSE(m_connection->hasObjectInSQLTableWithSQLRowID(photos(), 5));
    EXPECT_TRUE(
        m_connection->deleteObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("rating"), QVariant(1)));
    EXPECT_TRUE(m_connection->deleteObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("name = 'f'")));
    EXPECT_TRUE(m_connection->deleteObjectInSQLTableWithSQLRowID(photos(), 3));
    EXPECT_TRUE(m_connection->deleteObjectInSQLTableWithSQLRowID(photos(), 3)) << "a row that is gone";
    EXPECT_EQ(RowIDs(m_connection->fetchAllObjectsInSQLTable(photos())), QList<int>{1});
    EXPECT_TRUE(m_connection->deleteAllObjectsInSQLTable(photos()));
    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(DatabaseTableOperationsTest, FailuresGiveOneLineAndTheFailureValue)
{
    const QString c = connection();
    const struct {
        const char* name;
        // True when the call gave its failure value: an empty optional for a fetch, false for a
        // delete.
        std::function<bool(DatabaseConnection&)> failed;
        QString line;
    } cases[] = {
        {"a bad where clause", [&](DatabaseConnection& db) {
             // The clause is followed by the table's ORDER BY, which is where the parser gives up
             // on the unfinished comparison; hence ORDER in the message.
             return !db.fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("rating >"), 0);
         }, QStringLiteral("Failed fetching DatabaseObject objects with SQL where clause \"rating >\" from %1: "
                           "near \"ORDER\": syntax error (1)").arg(c)},
        {"a bad SQL tail", [&](DatabaseConnection& db) {
             return !db.fetchObjectsInSQLTableWithSQL(photos(), QStringLiteral("WHERE nosuch = 1"));
         }, QStringLiteral("Failed fetching DatabaseObject objects with SQL \"WHERE nosuch = 1\" from %1: "
                           "no such column: nosuch (1)").arg(c)},
        {"a bad extra clause", [&](DatabaseConnection& db) {
             // The message lists the values one to a line, with a null variant as (null). The
             // extra clause is read as a column name, which does not exist.
             return !db.fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"),
                 {QVariant(1), QVariant()}, QStringLiteral("nosuch"), 0);
         }, QStringLiteral("Failed fetching DatabaseObject objects with property 'rating' matching (\n    1,\n    (null)\n) "
                           "from %1: no such column: nosuch (1)").arg(c)},
        {"a bad join clause", [&](DatabaseConnection& db) {
             return !db.fetchObjectsInSQLTableJoiningSQLTable(albums(), photos(), column("album"),
                 QStringLiteral("nosuch"), 0);
         }, QStringLiteral("Failed fetching DatabaseObject objects joined with DatabaseObject objects on property "
                           "'album' from %1: no such column: nosuch (1)").arg(c)},
        {"a bad delete clause", [&](DatabaseConnection& db) {
             return !db.deleteObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("nosuch = 1"));
         }, QStringLiteral("Failed deleting DatabaseObject objects with SQL where clause \"nosuch = 1\" from %1: "
                           "no such column: nosuch (1)").arg(c)},
    };
    for (const auto& testCase : cases) {
        DatabaseLogRecorder log;
        EXPECT_TRUE(testCase.failed(*m_connection)) << testCase.name;
        ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u) << testCase.name;
        EXPECT_EQ(log.at(kLogLevel_Error)[0], testCase.line) << testCase.name;
    }
}

TEST_F(DatabaseTableOperationsTest, MoreValuesThanSQLiteTakesFailTheCall)
{
    // Lowers the limit of this one connection to four parameters, so five values are enough to
    // pass it.
    sqlite3_limit(m_connection->rawHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, 4);
    const QVariantList values{QVariant(1), QVariant(2), QVariant(3), QVariant(4), QVariant(5)};
    DatabaseLogRecorder log;
    // Preparing fails on ?5, and the call gives no list at all instead of one for the first four
    // values.
    EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"), values,
        QString(), 0));
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
    EXPECT_TRUE(log.at(kLogLevel_Error)[0].endsWith(QStringLiteral("variable number must be between ?1 and ?4 (1)")))
        << log.at(kLogLevel_Error)[0].toStdString();
    // Four values use up exactly ?1 to ?4. Ratings 1 to 3 cover the six photos and 4 matches
    // nothing, so six rows come back.
    EXPECT_EQ(RowIDs(m_connection->fetchObjectsInSQLTableWithSQLColumnMatchingValues(photos(), column("rating"),
                         values.mid(0, 4), QString(), 0))
                  .size(),
        6);
}

TEST_F(DatabaseTableOperationsTest, RowIDsAndCountsAreReadWhole)
{
    // 2147483648 is 2^31, one more than a 32-bit int holds, and 4294967297 is 2^32 + 1, whose low
    // 32 bits are 1.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral(
        "INSERT INTO photo (_id_, name, rating) VALUES (2147483648, 'big', 7), (4294967297, 'bigger', 7)")));
    DatabaseLogRecorder log;
    // The row exists, but its id does not fit the int result. 0 also means no match, so the error
    // line tells the two apart.
    EXPECT_EQ(
        m_connection->hasObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"), QVariant(QStringLiteral("big"))),
        0);
    EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"),
        QVariant(QStringLiteral("bigger"))))
        << "4294967297 would read as row 1";
    EXPECT_FALSE(
        m_connection->fetchObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("rating"), QVariant(7)));
    EXPECT_FALSE(m_connection->fetchAllObjectsInSQLTable(photos())) << "never a partial list";
    const std::vector<QString> errors = log.at(kLogLevel_Error);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0],
        QStringLiteral("Failed fetching DatabaseObject object with unique property 'name' matching "
                       "'big' from %1: %2 (25)")
            .arg(connection(), QStringLiteral("row id is no 32-bit integer other than 0")));
    // Counting reads no row id, so the two large rows are counted with the other six.
    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 8u);
}

TEST_F(DatabaseTableOperationsTest, ABusyDatabaseFailsWithCode5)
{
    DatabaseDirectHandle other = DatabaseOpenDirect(m_path);
    // BEGIN EXCLUSIVE holds the lock until the COMMIT below, so each call in between meets a
    // locked file.
    DatabaseExecDirect(other.get(), "BEGIN EXCLUSIVE");
    DatabaseLogRecorder log;
    // 0 is the failure value here, though the table has six rows; the error line shows which it
    // is.
    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 0u);
    EXPECT_EQ(log.at(kLogLevel_Verbose).size(), 5u);
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed counting all DatabaseObject objects in %1: database is locked (5)").arg(connection()));
    // Cleared before the next call, because the checks read element 0 as the line of the latest
    // call.
    log.clear();
    EXPECT_FALSE(m_connection->deleteAllObjectsInSQLTable(photos()));
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed deleting all DatabaseObject objects from %1: database is locked (5)").arg(connection()));
    log.clear();
    EXPECT_FALSE(m_connection->hasObjectInSQLTableWithSQLRowID(photos(), 1));
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed fetching DatabaseObject object with rowID '1' from %1: database is locked (5)")
            .arg(connection()));
    log.clear();
    EXPECT_EQ(m_connection->countObjectsInSQLTableWithSQLColumnMatchingValue(photos(), column("name"), QVariant()), 0u);
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed counting DatabaseObject objects with property 'name' matching '(null)' from %1: "
                       "database is locked (5)")
            .arg(connection()));
    DatabaseExecDirect(other.get(), "COMMIT");
    // The same connection works again once the lock is gone, and the six rows show that the
    // refused delete removed nothing.
    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 6u);
}

TEST_F(DatabaseTableOperationsTest, TheStatementsOfAGoneSchemaTableAreNeverHandedToAnother)
{
    // The two rows differ in their ids, 1 and 7, so a statement run for the wrong table shows in
    // the result.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral(
        "CREATE TABLE left_t (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, x INTEGER); INSERT INTO left_t VALUES (1, 10);"
        "CREATE TABLE right_t (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, x INTEGER); INSERT INTO right_t VALUES (7, 70);")));
    // Each round's texts may well take the addresses of the round before, which the
    // connection's cache has seen.
    for (int round = 0; round < 20; ++round) {
        const bool left = round % 2 == 0;
        const QString name = QString::fromLatin1(left ? "left_t" : "right_t");
        // The schema table goes away at the end of each round, and its statement texts with it.
        // arg puts the name in for both marks: SELECT left_t.* FROM left_t.
        auto schema = DatabaseSchemaTable::initWithName(name, QStringLiteral("SELECT %1.* FROM %1").arg(name),
            QString(), {Column("x", DatabaseSQLColumnTypeInt)});
        // A cache that went by the text's address alone could run the left_t statement in round 1
        // and give row 1 instead of 7.
        EXPECT_EQ(RowIDs(m_connection->fetchAllObjectsInSQLTable(schema->sqlTable())), QList<int>{left ? 1 : 7})
            << round;
        EXPECT_EQ(m_connection->countObjectsInSQLTable(schema->sqlTable()), 1u);
    }
}

TEST_F(DatabaseTableOperationsTest, RowIDsThatNoObjectCanHoldFailTheFetch)
{
    // Row id 0 is a legal row of a file the store did not write; in a table whose _id_ is no
    // integer key, a value of any kind can stand there.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("CREATE TABLE loose (_id_, name TEXT, rating INTEGER, album INTEGER)")));
    // The schema table describes the same columns as photos, but its own CREATE TABLE text is not
    // used: the table made above has an _id_ without a type or key.
    auto loose = DatabaseSchemaTable::initWithName(QStringLiteral("loose"), QStringLiteral("SELECT loose.* FROM loose"),
        QString(),
        {Column("name", DatabaseSQLColumnTypeString, DatabaseSQLColumnOptionUnique),
            Column("rating", DatabaseSQLColumnTypeInt), Column("album", DatabaseSQLColumnTypeInt)});
    const DatabaseSQLColumnDefinition& name = loose->sqlTable()->sqlColumns[0];
    const QString expected = QStringLiteral("%1: row id is no 32-bit integer other than 0 (25)").arg(connection());
    // SQL literals for the integer 0, a real, a NULL, a text and a blob, put into the INSERT as
    // they stand.
    for (const char* rowID : {"0", "1.5", "NULL", "'abc'", "x'01'"}) {
        ASSERT_TRUE(m_connection->executeRawSQLStatements(
            QStringLiteral("DELETE FROM loose; INSERT INTO loose VALUES (%1, 'odd', 1, 1)").arg(QLatin1String(rowID))));
        DatabaseLogRecorder log;
        EXPECT_FALSE(m_connection->fetchAllObjectsInSQLTable(loose->sqlTable())) << rowID;
        EXPECT_FALSE(
            m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(loose->sqlTable(), name, QStringLiteral("odd")))
            << rowID;
        // This call answers 0 for no match as well, so the three error lines counted below are
        // what proves the refusal.
        EXPECT_EQ(m_connection->hasObjectInSQLTableWithUniqueSQLColumn(loose->sqlTable(), name, QStringLiteral("odd")),
            0)
            << rowID;
        const std::vector<QString> errors = log.at(kLogLevel_Error);
        ASSERT_EQ(errors.size(), 3u) << rowID;
        for (const QString& error : errors) {
            EXPECT_TRUE(error.endsWith(expected)) << rowID << ": " << error.toStdString();
        }
    }
    // An integer there makes an object as usual.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("DELETE FROM loose; INSERT INTO loose VALUES (2, 'two', 1, 1)")));
    EXPECT_EQ(RowIDs(m_connection->fetchAllObjectsInSQLTable(loose->sqlTable())), QList<int>{2});

    // Row 0 of a proper table: no object for it, so nothing can mistake it for a new one.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("INSERT INTO photo (_id_, name, rating, album) VALUES (0, 'zero', 9, 1)")));
    DatabaseLogRecorder log;
    EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLWhereClause(photos(), QStringLiteral("rating = 9"), 0));
    // The row's id would be 0, the very value that means no match, so it has to be an error and is
    // logged as one.
    EXPECT_EQ(m_connection->hasObjectInSQLTableWithUniqueSQLColumn(photos(), column("name"), QStringLiteral("zero")),
        0);
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 2u);
    EXPECT_TRUE(log.at(kLogLevel_Error)[1].endsWith(expected)) << log.at(kLogLevel_Error)[1].toStdString();
}

// When the process goes on after the refusal, a class that was never entered fails the fetch
// with a code and text of its own, not those of a row id that no object can hold.
TEST_F(DatabaseTableOperationsTest, ARowClassWithoutFactoryFailsTheFetchWithItsOwnText)
{
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("INSERT INTO photo (_id_, name, rating, album) VALUES (0, 'zero', 9, 1)")));
    const DatabaseSQLTable unentered = UnenteredLayout(*photos());
    ASSERT_TRUE(unentered);
    // Both cases stop at the step from row to object, for different reasons: the class has no
    // entry, or the row id is 0.
    const struct {
        const char* what;
        DatabaseSQLTable table;
        int rowID;
        int code;
        const char* text;
    } cases[] = {
        {"a class never entered", unentered, 1, SQLITE_MISUSE, kDatabaseNoFactoryText},
        {"row id 0", photos(), 0, SQLITE_RANGE, kDatabaseRowIDRangeText},
    };
    // This order matters: a threshold set before the recorder would be replaced by the recorder's.
    DatabaseLogRecorder log;
    const LogThreshold aboveAbort(kDatabaseAboveAbort); // the recorder sets its own
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray text = (c.table->fetchStatement + QStringLiteral(" WHERE photo._id_ = ?1")).toUtf8();
        sqlite3_stmt* raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_connection->rawHandle(), text.constData(), -1, &raw, nullptr), SQLITE_OK);
        // Finalizes the statement at the end of each round; SQLite does not fully close a
        // connection while one of its statements is left.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        sqlite3_bind_int(statement.get(), 1, c.rowID);
        DatabaseObjectList objects;
        EXPECT_EQ(m_connection->_executeSelectStatement(statement.get(), c.table, objects), c.code);
        // Rewinds the statement so that it can run again; sqlite3_reset keeps the bound row id.
        sqlite3_reset(statement.get());
        DatabaseFailure failure;
        EXPECT_EQ(DatabaseSelectObjects(statement.get(), c.table, objects, failure), c.code);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, QByteArray(c.text));
        // Both calls were given the same list, and neither may leave a partial one behind.
        EXPECT_TRUE(objects.isEmpty());
    }
    // The three public ways to an object meet the same refusal and give an empty optional or a
    // null object.
    EXPECT_FALSE(m_connection->fetchAllObjectsInSQLTable(unentered));
    EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithSQLRowID(unentered, 1));
    EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(unentered, unentered->sqlColumns[0],
        QVariant(QStringLiteral("a"))));
    EXPECT_TRUE(log.lines().empty()) << "nothing is logged above ABORT";
}

TEST_F(DatabaseTableOperationsTest, RefusalsStopTheirOperationWhenTheProcessGoesOn)
{
    // Row -1 exists, so a false below comes from the refusal of the id and not from a missing row.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(
        QStringLiteral("INSERT INTO photo (_id_, name, rating, album) VALUES (-1, 'minus', 1, 1)")));
    {
        // With the threshold raised a refusal returns to its caller, where the child test below
        // sees the process end. The block limits the raised threshold to these calls.
        LogThreshold aboveAbort(kDatabaseAboveAbort);
        EXPECT_FALSE(m_connection->hasObjectInSQLTableWithSQLRowID(photos(), -1));
        EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithSQLRowID(photos(), -1));
        EXPECT_FALSE(m_connection->deleteObjectInSQLTableWithSQLRowID(photos(), -1));
        // A missing clause is not read as all rows; for the delete that would empty the table.
        EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLWhereClause(photos(), QString(), 0));
        EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQL(photos(), QString()));
        EXPECT_FALSE(m_connection->deleteObjectsInSQLTableWithSQLWhereClause(photos(), QString()));
        // No definition at all, as an unmapped class's lookup gives one.
        const DatabaseSQLTable none;
        EXPECT_EQ(m_connection->countObjectsInSQLTable(none), 0u);
        EXPECT_FALSE(m_connection->fetchAllObjectsInSQLTable(none));
        EXPECT_FALSE(m_connection->deleteAllObjectsInSQLTable(none));
        EXPECT_FALSE(m_connection->hasObjectInSQLTableWithSQLRowID(none, 1));
        EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithSQLRowID(none, 1));
        EXPECT_FALSE(m_connection->deleteObjectInSQLTableWithSQLRowID(none, 1));
        EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLWhereClause(none, QStringLiteral("1"), 0));
        EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQL(none, QString()));
        EXPECT_FALSE(m_connection->deleteObjectsInSQLTableWithSQLWhereClause(none, QStringLiteral("1")));
        // A join needs both definitions, so each is left out in turn.
        EXPECT_FALSE(
            m_connection->fetchObjectsInSQLTableJoiningSQLTable(none, albums(), column("album"), QString(), 0));
        EXPECT_FALSE(
            m_connection->fetchObjectsInSQLTableJoiningSQLTable(photos(), none, column("album"), QString(), 0));
        EXPECT_FALSE(m_connection->fetchObjectsInSQLTableWithSQLColumnMatchingValue(none, column("name"), QVariant()));
        EXPECT_FALSE(
            m_connection->fetchObjectsInSQLTableWithSQLColumnMatchingValues(none, column("name"), {}, QString(), 0));
        EXPECT_EQ(m_connection->countObjectsInSQLTableWithSQLColumnMatchingValue(none, column("name"), QVariant()), 0u);
        EXPECT_FALSE(m_connection->deleteObjectsInSQLTableWithSQLColumnMatchingValue(none, column("name"), QVariant()));
        EXPECT_EQ(m_connection->hasObjectInSQLTableWithUniqueSQLColumn(none, column("name"), QStringLiteral("a")), 0);
        EXPECT_FALSE(m_connection->fetchObjectInSQLTableWithUniqueSQLColumn(none, column("name"), QStringLiteral("a")));
    }
    EXPECT_EQ(m_connection->countObjectsInSQLTable(photos()), 7u) << "nothing was deleted";
}

// ---------------------------------------------------------------------------------------------
// Preconditions, each in a child process

TEST(DatabaseTableOperationsChild, DISABLED_Refusal)
{
    // One small table is set up for whichever case is asked for, so that the broken rule is the
    // only thing wrong with the call.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    auto schema = DatabaseSchemaTable::initWithName(QStringLiteral("t"), QStringLiteral("SELECT t.* FROM t"), QString(),
        {Column("x", DatabaseSQLColumnTypeString)});
    const DatabaseSQLTable& table = schema->sqlTable();
    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    connection->executeRawSQLStatements(QString::fromUtf8(table->createStatement));
    if (which == QStringLiteral("has row 0")) {
        connection->hasObjectInSQLTableWithSQLRowID(table, 0);
    } else if (which == QStringLiteral("fetch row -1")) {
        connection->fetchObjectInSQLTableWithSQLRowID(table, -1);
    } else if (which == QStringLiteral("delete row 0")) {
        connection->deleteObjectInSQLTableWithSQLRowID(table, 0);
    } else if (which == QStringLiteral("unique nil")) {
        // Unlike the calls for matching values, a lookup by unique column takes no null: a UNIQUE
        // column may hold NULL in many rows, so it would name no single one.
        connection->hasObjectInSQLTableWithUniqueSQLColumn(table, table->sqlColumns[0], QVariant());
    } else if (which == QStringLiteral("fetch unique nil")) {
        connection->fetchObjectInSQLTableWithUniqueSQLColumn(table, table->sqlColumns[0], QString());
    } else if (which == QStringLiteral("no where clause")) {
        connection->fetchObjectsInSQLTableWithSQLWhereClause(table, QString(), 0);
    } else if (which == QStringLiteral("no SQL tail")) {
        connection->fetchObjectsInSQLTableWithSQL(table, QString());
    } else if (which == QStringLiteral("no delete clause")) {
        connection->deleteObjectsInSQLTableWithSQLWhereClause(table, QString());
    } else if (which == QStringLiteral("a number for a text")) {
        // The column is a text column, and a list element of another type is refused, not
        // converted.
        connection->fetchObjectsInSQLTableWithSQLColumnMatchingValues(table, table->sqlColumns[0], {QVariant(1)},
            QString(), 0);
    } else if (which == QStringLiteral("a class never entered")) {
        // Needs a row, because the class is asked for an object only when there is one to make.
        connection->executeRawSQLStatements(QStringLiteral("INSERT INTO t (x) VALUES ('a')"));
        connection->fetchAllObjectsInSQLTable(UnenteredLayout(*table));
    }
    // A case that gets here was not refused.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseTableOperationsAbort, BrokenPreconditionsEndTheProcess)
{
    ExpectDatabaseAborts("DatabaseTableOperationsChild.DISABLED_Refusal",
        {
            {"has row 0", "<CONDITION FAILED>"},
            {"fetch row -1", "<CONDITION FAILED>"},
            {"delete row 0", "<CONDITION FAILED>"},
            {"unique nil", "<CONDITION FAILED>"},
            {"fetch unique nil", "<CONDITION FAILED>"},
            {"no where clause", "<CONDITION FAILED>"},
            {"no SQL tail", "<CONDITION FAILED>"},
            {"no delete clause", "<CONDITION FAILED>"},
            {"a number for a text", "<CONDITION FAILED>"},
            {"a class never entered", "<CONDITION FAILED>"},
        });
}

#include "DatabaseTableOperationsTest.moc"
