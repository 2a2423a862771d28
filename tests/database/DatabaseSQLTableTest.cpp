/*
 * Checks the SQL texts and the storage layout that PrepareSQLTable derives from a table
 * definition. One path goes through the mapped class Note, whose definition comes from
 * sqlTableOfClass; most other tests fill a definition by hand with MakeTable and then prepare it.
 * Several tests also run the resulting CREATE TABLE text in a new database, and some go on to
 * compile the remaining texts, which works only once the table exists. Definitions that break a
 * rule end the process, so a child process prepares them and the last test judges the outcome.
 */
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseSQLTable.h"
#include "Logging.h"
#include "DatabaseAbortCases.h"
#include "SQLiteFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <initializer_list>
#include <memory>

// A note: body (unique, not null), created (read-only) and rank.
class Note : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Note, DatabaseObject)
    DATABASE_PROPERTY(QString, body, setBody)
    DATABASE_READONLY_PROPERTY(DatabaseDate, created)
    DATABASE_PROPERTY(int, rank, setRank)
};

// Supplies column options that the property declarations of Note do not carry. Properties are
// matched by name, so renaming body without changing this class would silently drop its UNIQUE and
// NOT NULL.
class NoteHooks : public DatabaseObjectHooks {
public:
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        // Options are bits and can be combined; 0 means that the column gets no extra words.
        return property == QStringLiteral("body") ? DatabaseSQLColumnOptionUnique | DatabaseSQLColumnOptionNotNull : 0;
    }
};

namespace {
// The entry below takes this object's address, so it has static storage and is defined before that
// line.
const NoteHooks kNoteHooks;
}

DATABASE_OBJECT_ENTRY_WITH_HOOKS(Note, &kNoteHooks);

namespace {

// A short form of a column for MakeTable. With the defaults, {"x", type} describes a writable
// column without options or foreign key.
struct ColumnShape {
    const char* name;
    DatabaseSQLColumnType type;
    uint64_t options = 0;
    bool writable = true;
    // Names the referenced table; null means no reference.
    const char* foreignKey = nullptr;
};

// Builds a definition that is still unprepared: it has no texts or offsets until the caller passes
// it to PrepareSQLTable. The name is not checked here, which lets the refusal cases pass in broken
// ones.
std::shared_ptr<DatabaseSQLTableDefinition> MakeTable(const char* name, std::initializer_list<ColumnShape> columns,
    const char* order = nullptr)
{
    auto table = std::make_shared<DatabaseSQLTableDefinition>();
    table->objectClass = &DatabaseObject::staticMetaObject;
    table->name = QString::fromUtf8(name);
    // For a table T this gives SELECT T.* FROM T, the base to which the expected fetch texts add
    // their WHERE or ORDER BY.
    table->fetchStatement = QStringLiteral("SELECT %1.* FROM %1").arg(table->name);
    if (order) {
        table->fetchOrder = QString::fromUtf8(order);
    }
    for (const ColumnShape& shape : columns) {
        DatabaseSQLColumnDefinition column;
        column.propertyName = QString::fromUtf8(shape.name);
        column.columnName = column.propertyName;
        column.type = shape.type;
        column.options = shape.options;
        column.getter = QByteArray(shape.name);
        // Leaving out the setter is what makes a column read-only, and it then drops out of the
        // insert, replace and update texts.
        if (shape.writable) {
            column.setter = DatabaseSQLSetterForProperty(column.propertyName);
        }
        if (shape.foreignKey) {
            column.foreignKey = QString::fromUtf8(shape.foreignKey);
        }
        table->sqlColumns.append(column);
    }
    return table;
}

QByteArray Text(const DatabaseSQLTableDefinition& table, DatabaseSQLStatement slot)
{
    // The enum value serves as the array index. This returns the stored bytes for comparison,
    // while statement() gives a C string pointer, or null where there is no text.
    return table.sqlStatements[static_cast<std::size_t>(slot)];
}

// A new, empty database file in the folder, opened through the connection under test.
std::shared_ptr<DatabaseConnection> NewDatabase(const QTemporaryDir& folder, const char* name)
{
    // The folder is only borrowed. The caller has to keep it alive as long as the connection,
    // because the destructor of QTemporaryDir removes the directory.
    const QString path = folder.filePath(QString::fromUtf8(name));
    OpenSQLiteFixture(path); // creates the file
    return DatabaseConnection::initWithDatabaseAtPath(path);
}

// Every text of the definition compiles once its table exists.
void ExpectTextsCompile(DatabaseConnection& connection, const DatabaseSQLTableDefinition& table)
{
    // SQLite looks up table and column names when it compiles a statement, so the table must be
    // created first. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(connection.executeRawSQLStatements(QString::fromUtf8(table.createStatement)));
    // Going through the slots by number also covers any slot for which no test compares the text.
    for (int slot = 0; slot < kDatabaseSQLStatementSlotCount; ++slot) {
        const char* text = table.statement(static_cast<DatabaseSQLStatement>(slot));
        ASSERT_TRUE(text) << slot;
        EXPECT_TRUE(connection.cachedStatement(text)) << text << ": " << sqlite3_errmsg(connection.rawHandle());
    }
}

} // namespace

TEST(DatabaseSQLTable, ANoteTableHasItsTextsAndLayout)
{
    const DatabaseSQLTable table = DatabaseObject::sqlTableOfClass(Note::staticMetaObject);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->objectClass, &Note::staticMetaObject);
    EXPECT_EQ(table->name, QStringLiteral("Note"));
    ASSERT_EQ(table->sqlColumnCount(), 3u);
    // Body fills bytes 0 to 7, created 8 to 15 and rank 16 to 19. The read-only column takes up
    // storage like the others.
    const struct {
        const char* property;
        DatabaseSQLColumnType type;
        int64_t offset;
        uint64_t size;
        bool writable;
    } columns[] = {
        {"body", DatabaseSQLColumnTypeString, 0, 8, true},
        {"created", DatabaseSQLColumnTypeDate, 8, 8, false},
        {"rank", DatabaseSQLColumnTypeInt, 16, 4, true},
    };
    for (int k = 0; k < 3; ++k) {
        const DatabaseSQLColumnDefinition& column = table->sqlColumns[k];
        EXPECT_EQ(column.propertyName, QString::fromUtf8(columns[k].property)) << k;
        EXPECT_EQ(column.type, columns[k].type) << k;
        EXPECT_EQ(column.storageOffset, columns[k].offset) << k;
        EXPECT_EQ(column.valueSize, columns[k].size) << k;
        EXPECT_EQ(column.isWritable(), columns[k].writable) << k;
    }
    // The setter is kept in selector form, with a trailing colon.
    EXPECT_EQ(table->sqlColumns[0].setter, QByteArray("setBody:"));
    // The block ends right after rank, at 16 + 4, and is not rounded up to 24.
    EXPECT_EQ(table->storageSize, 20u);

    // Parameter numbers follow the column's position, counting read-only columns. In the insert
    // text body is ?1 and rank ?3, with ?2 left unused for created. In the update text ?1 is the
    // row id, so each column moves up by one: body ?2, rank ?4.
    const struct {
        DatabaseSQLStatement slot;
        const char* text;
    } texts[] = {
        {DatabaseSQLStatementCount, "SELECT Count(*) FROM Note"},
        {DatabaseSQLStatementFetchAll, "SELECT Note.* FROM Note"},
        {DatabaseSQLStatementExists, "SELECT 1 FROM Note WHERE _id_=?1"},
        {DatabaseSQLStatementFetchOne, "SELECT Note.* FROM Note WHERE _id_=?1"},
        {DatabaseSQLStatementInsert, "INSERT INTO Note (body, rank) VALUES (?1, ?3)"},
        {DatabaseSQLStatementReplace, "REPLACE INTO Note (body, rank) VALUES (?1, ?3)"},
        {DatabaseSQLStatementUpdate, "UPDATE Note SET body=?2, rank=?4 WHERE _id_=?1"},
        {DatabaseSQLStatementDeleteOne, "DELETE FROM Note WHERE _id_=?1"},
        {DatabaseSQLStatementDeleteAll, "DELETE FROM Note"},
    };
    for (const auto& expected : texts) {
        EXPECT_EQ(Text(*table, expected.slot), QByteArray(expected.text)) << expected.slot;
    }
    // The words UNIQUE NOT NULL come from NoteHooks. The read-only column created is declared here
    // although no write text names it.
    EXPECT_EQ(table->createStatement,
        QByteArray(
            "CREATE TABLE Note (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT UNIQUE NOT NULL, created REAL, "
            "rank INTEGER)"));

    QTemporaryDir folder;
    auto connection = NewDatabase(folder, "note.db");
    ASSERT_TRUE(connection);
    // Comparing strings does not show that SQLite accepts them, so the texts are compiled as well.
    ExpectTextsCompile(*connection, *table);
}

TEST(DatabaseSQLTable, ValuesStartAtMultiplesOfEightAndTheBlockEndsAfterTheLast)
{
    using Types = std::initializer_list<DatabaseSQLColumnType>;
    // In the first case an int fills bytes 0 to 3, the next starts at 8 and ends at 12, and the
    // double starts at 16 and ends at 24. In the second the int at 8 ends the block at 12, as no
    // padding follows the last value.
    const struct {
        Types types;
        std::vector<int64_t> offsets;
        uint64_t size;
    } cases[] = {
        {Types{DatabaseSQLColumnTypeInt, DatabaseSQLColumnTypeInt, DatabaseSQLColumnTypeDouble}, {0, 8, 16}, 24},
        {Types{DatabaseSQLColumnTypeDouble, DatabaseSQLColumnTypeInt}, {0, 8}, 12},
        {Types{DatabaseSQLColumnTypeInt}, {0}, 4},
        {Types{DatabaseSQLColumnTypeInt, DatabaseSQLColumnTypeDouble}, {0, 8}, 16},
        {Types{DatabaseSQLColumnTypeString, DatabaseSQLColumnTypeURL, DatabaseSQLColumnTypeDate,
             DatabaseSQLColumnTypeData, DatabaseSQLColumnTypeInt},
            {0, 8, 16, 24, 32}, 36},
    };
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const auto& testCase : cases) {
        auto table = MakeTable("T", {});
        int k = 0;
        for (const DatabaseSQLColumnType type : testCase.types) {
            // These columns get no setter, so they are read-only; the layout does not depend on
            // that.
            DatabaseSQLColumnDefinition column;
            column.propertyName = column.columnName = QString::fromUtf8(names[k]);
            column.getter = QByteArray(names[k++]);
            column.type = type;
            table->sqlColumns.append(column);
        }
        PrepareSQLTable(*table);
        // Must hold before the loop below, which indexes the columns by the expected offsets.
        ASSERT_EQ(table->sqlColumns.size(), static_cast<qsizetype>(testCase.offsets.size()));
        for (std::size_t i = 0; i < testCase.offsets.size(); ++i) {
            EXPECT_EQ(table->sqlColumns[static_cast<qsizetype>(i)].storageOffset, testCase.offsets[i]) << i;
        }
        EXPECT_EQ(table->storageSize, testCase.size);
    }
}

TEST(DatabaseSQLTable, OptionWordsComeInTheOrderCollationUniqueNotNull)
{
    // A column can carry just one collation, so NOCASE wins when both are asked for. The bits 16
    // and 32 add no word and cause no failure.
    const struct {
        uint64_t options;
        const char* words;
    } cases[] = {
        {0, ""},
        {DatabaseSQLColumnOptionUnique, " UNIQUE"},
        {DatabaseSQLColumnOptionNotNull, " NOT NULL"},
        {DatabaseSQLColumnOptionUnique | DatabaseSQLColumnOptionNotNull, " UNIQUE NOT NULL"},
        {DatabaseSQLColumnOptionNoCase, " COLLATE NOCASE"},
        {DatabaseSQLColumnOptionUTF8Collation, " COLLATE utf8"},
        {DatabaseSQLColumnOptionNoCase | DatabaseSQLColumnOptionUTF8Collation, " COLLATE NOCASE"},
        {15, " COLLATE NOCASE UNIQUE NOT NULL"},
        {DatabaseSQLColumnOptionUTF8Collation | DatabaseSQLColumnOptionNotNull, " COLLATE utf8 NOT NULL"},
        {16 | 32, ""},
    };
    QTemporaryDir folder;
    auto connection = NewDatabase(folder, "options.db");
    ASSERT_TRUE(connection);
    int n = 0;
    for (const auto& testCase : cases) {
        // The tables share one database, so each case needs a name of its own.
        const QByteArray name = "T" + QByteArray::number(n++);
        auto table = MakeTable(name.constData(), {{"x", DatabaseSQLColumnTypeString, testCase.options}});
        PrepareSQLTable(*table);
        EXPECT_EQ(table->createStatement,
            "CREATE TABLE " + name + " (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, x TEXT" + testCase.words + ")");
        // Running the text also shows that the connection knows the utf8 collation, since SQLite
        // rejects a CREATE TABLE that names an unknown one.
        EXPECT_TRUE(connection->executeRawSQLStatements(QString::fromUtf8(table->createStatement)));
    }
}

TEST(DatabaseSQLTable, ReadOnlyColumnsAreLeftOutOfTheWriteTextsWithTheirParameterNumbers)
{
    // The insert string leaves out the leading words because INSERT INTO and REPLACE INTO share
    // the rest. In T1 the read-only a still uses up number 1, so b is ?2 in the insert and ?3 in
    // the update, where the row id comes first. The update of T3 sets the row id to itself, which
    // compiles and changes nothing.
    const struct {
        const char* name;
        std::initializer_list<ColumnShape> columns;
        const char* insert;
        const char* update;
    } cases[] = {
        {"T1",
            {{"a", DatabaseSQLColumnTypeInt, 0, false}, {"b", DatabaseSQLColumnTypeString},
                {"c", DatabaseSQLColumnTypeDouble}},
            "T1 (b, c) VALUES (?2, ?3)", "UPDATE T1 SET b=?3, c=?4 WHERE _id_=?1"},
        {"T2",
            {{"a", DatabaseSQLColumnTypeInt}, {"b", DatabaseSQLColumnTypeString, 0, false},
                {"c", DatabaseSQLColumnTypeDouble}},
            "T2 (a, c) VALUES (?1, ?3)", "UPDATE T2 SET a=?2, c=?4 WHERE _id_=?1"},
        // No writable column: SQLite's own form, since an empty column list does not compile.
        {"T3", {{"a", DatabaseSQLColumnTypeInt, 0, false}, {"b", DatabaseSQLColumnTypeData, 0, false}},
            "T3 DEFAULT VALUES", "UPDATE T3 SET _id_=?1 WHERE _id_=?1"},
    };
    QTemporaryDir folder;
    auto connection = NewDatabase(folder, "readonly.db");
    ASSERT_TRUE(connection);
    for (const auto& testCase : cases) {
        auto table = MakeTable(testCase.name, testCase.columns);
        PrepareSQLTable(*table);
        EXPECT_EQ(Text(*table, DatabaseSQLStatementInsert), "INSERT INTO " + QByteArray(testCase.insert));
        EXPECT_EQ(Text(*table, DatabaseSQLStatementReplace), "REPLACE INTO " + QByteArray(testCase.insert));
        EXPECT_EQ(Text(*table, DatabaseSQLStatementUpdate), QByteArray(testCase.update));
        // Every column is still declared, and read by the fetches.
        for (const ColumnShape& column : testCase.columns) {
            // The comma in front and the space behind make this match a whole declared name; a
            // bare letter could turn up inside another word.
            EXPECT_TRUE(table->createStatement.contains(", " + QByteArray(column.name) + " ")) << column.name;
        }
        ExpectTextsCompile(*connection, *table);
    }

    // The texts of a table without writable columns run.
    auto table = MakeTable("T4", {{"a", DatabaseSQLColumnTypeInt, 0, false}});
    PrepareSQLTable(*table);
    ASSERT_TRUE(connection->executeRawSQLStatements(QString::fromUtf8(table->createStatement)));
    // Both texts add a row of defaults. The replace has no key that could clash with an existing
    // row, so it inserts a second one.
    for (const DatabaseSQLStatement slot : {DatabaseSQLStatementInsert, DatabaseSQLStatementReplace}) {
        sqlite3_stmt* statement = connection->cachedStatement(table->statement(slot));
        ASSERT_TRUE(statement);
        EXPECT_EQ(DatabaseStepStatement(statement), SQLITE_DONE);
        // The statement comes from the connection's cache, so it is reset for later use and not
        // finalized.
        sqlite3_reset(statement);
    }
    sqlite3_stmt* update = connection->cachedStatement(table->statement(DatabaseSQLStatementUpdate));
    ASSERT_TRUE(update);
    // The row id is the sole parameter of this update, since no column can be written.
    sqlite3_bind_int(update, 1, 1);
    EXPECT_EQ(DatabaseStepStatement(update), SQLITE_DONE);
    sqlite3_reset(update);
    const auto rows = connection->executeRawSQLStatement(QStringLiteral("SELECT _id_ FROM T4 ORDER BY _id_"),
        kRawSQLValueRows);
    ASSERT_TRUE(rows);
    // The insert made row 1 and the replace row 2, and the update left both ids as they were.
    EXPECT_EQ(*rows, (QList<QVariant>{qint64(1), qint64(2)}));
}

TEST(DatabaseSQLTable, ForeignKeysFollowAllColumnsInColumnOrder)
{
    // The columns with a reference stand first and last with a plain one between, so the expected
    // text shows that the references are gathered at the end.
    auto table = MakeTable("Photo",
        {{"album", DatabaseSQLColumnTypeInt, 0, true, "Album"}, {"title", DatabaseSQLColumnTypeString},
            {"owner", DatabaseSQLColumnTypeInt, DatabaseSQLColumnOptionNotNull, true, "Person"}});
    PrepareSQLTable(*table);
    // SQLite's grammar wants table constraints after the last column definition. REFERENCES
    // without a column points to the primary key of the other table. The text is compared but not
    // run, so Album and Person need not exist.
    EXPECT_EQ(table->createStatement,
        QByteArray("CREATE TABLE Photo (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, album INTEGER, title TEXT, owner "
                   "INTEGER NOT NULL, FOREIGN KEY(album) REFERENCES Album, FOREIGN KEY(owner) REFERENCES Person)"));
}

TEST(DatabaseSQLTable, TheFetchOrderAppliesToTheFetchAllTextOnly)
{
    // The order is given without the words ORDER BY, which are added when the text is built.
    auto table = MakeTable("T", {{"x", DatabaseSQLColumnTypeInt}}, "x DESC");
    PrepareSQLTable(*table);
    EXPECT_EQ(Text(*table, DatabaseSQLStatementFetchAll), QByteArray("SELECT T.* FROM T ORDER BY x DESC"));
    // A row id matches at most one row, so sorting would have no effect here.
    EXPECT_EQ(Text(*table, DatabaseSQLStatementFetchOne), QByteArray("SELECT T.* FROM T WHERE _id_=?1"));
}

TEST(DatabaseSQLTable, ATableWithoutColumnsHasNoTexts)
{
    auto table = MakeTable("Empty", {});
    PrepareSQLTable(*table);
    EXPECT_EQ(table->storageSize, 0u);
    // Null rather than merely empty: there is no text at all for such a table.
    EXPECT_TRUE(table->createStatement.isNull());
    for (int slot = 0; slot < kDatabaseSQLStatementSlotCount; ++slot) {
        // Each slot gives a null pointer, so code that asks for a statement of such a table has
        // nothing to compile.
        EXPECT_FALSE(table->statement(static_cast<DatabaseSQLStatement>(slot))) << slot;
    }
}

TEST(DatabaseSQLTable, IdentifiersAndUTF8Copies)
{
    // Names go into the SQL texts without quotes, so a plain one consists of ASCII letters, digits
    // and underscores, is not empty and does not start with a digit. Even accented letters are
    // refused.
    const struct {
        const char* name;
        bool plain;
    } names[] = {
        {"Note", true},
        {"_id_", true},
        {"a9_Z", true},
        {"_", true},
        {"", false},
        {"9a", false},
        {"a b", false},
        {"a;DROP TABLE b", false},
        {"a\"", false},
        {"\xc3\xa9t\xc3\xa9", false},
        {"a-b", false},
        {"[a]", false},
    };
    for (const auto& entry : names) {
        EXPECT_EQ(DatabaseSQLIsPlainIdentifier(QString::fromUtf8(entry.name)), entry.plain) << entry.name;
    }
    // A null string stays null and does not turn into an empty one.
    EXPECT_TRUE(CopyUTF8String(QString()).isNull());
    const QByteArray copy = CopyUTF8String(QStringLiteral("\u00e9\U0001F600"));
    // The accented letter takes two bytes and the emoji four, although QString holds the emoji as
    // two UTF-16 units.
    EXPECT_EQ(copy, QByteArray("\xc3\xa9\xf0\x9f\x98\x80"));
    // The copy ends in a zero byte, so its data can be passed where a C string is expected.
    EXPECT_EQ(copy.constData()[copy.size()], '\0');
    // The first letter is raised and the rest kept, so a name that already starts with a capital,
    // such as URL, comes out unchanged.
    EXPECT_EQ(DatabaseSQLSetterForProperty(QStringLiteral("body")), QByteArray("setBody:"));
    EXPECT_EQ(DatabaseSQLSetterForProperty(QStringLiteral("URL")), QByteArray("setURL:"));
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseSQLTableChild, DISABLED_Refusal)
{
    // The parent test names one case per run, because a refusal ends the process and nothing after
    // it could be checked.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    if (which == QStringLiteral("table name")) {
        PrepareSQLTable(*MakeTable("T; DROP TABLE U", {{"x", DatabaseSQLColumnTypeInt}}));
    } else if (which == QStringLiteral("column name")) {
        // Pasted into the CREATE TABLE text, this name would declare two columns instead of one.
        PrepareSQLTable(*MakeTable("T", {{"x INTEGER, y", DatabaseSQLColumnTypeInt}}));
    } else if (which == QStringLiteral("foreign key")) {
        PrepareSQLTable(*MakeTable("T", {{"x", DatabaseSQLColumnTypeInt, 0, true, "U); DROP TABLE V; --"}}));
    } else if (which == QStringLiteral("index column")) {
        auto table = MakeTable("T", {{"x", DatabaseSQLColumnTypeInt}});
        // The first column of the index is fine and the second is not, so checking just the first
        // name would miss it.
        table->propertyIndices = {{QStringLiteral("x"), QStringLiteral("x) WHERE (1")}};
        PrepareSQLTable(*table);
    } else if (which == QStringLiteral("index without columns")) {
        auto table = MakeTable("T", {{"x", DatabaseSQLColumnTypeInt}});
        // A valid index comes first here too, followed by one with an empty column list.
        table->propertyIndices = {{QStringLiteral("x")}, {}};
        PrepareSQLTable(*table);
    } else if (which == QStringLiteral("column type")) {
        // The cast makes a type value for which there is no column type, a case that ends with a
        // different label from the name checks.
        PrepareSQLTable(*MakeTable("T", {{"x", DatabaseSQLColumnType(7)}}));
    } else if (which == QStringLiteral("no fetch statement")) {
        auto table = MakeTable("T", {{"x", DatabaseSQLColumnTypeInt}});
        // MakeTable has filled in the fetch statement, so it is cleared again before the
        // definition is prepared.
        table->fetchStatement = QString();
        PrepareSQLTable(*table);
    } else if (which == QStringLiteral("unmapped class")) {
        // The base class itself has no table. MakeTable may still use its meta-object, as it sets
        // objectClass directly and does not go through this lookup.
        DatabaseObject::sqlTableOfClass(DatabaseObject::staticMetaObject);
    } else if (which == QStringLiteral("unknown property")) {
        // Property names are case-sensitive: Note has body, so Body is not found.
        DatabaseObject::sqlColumnForProperty(Note::staticMetaObject, QStringLiteral("Body"));
    }
    // Reached when a call returns instead of ending the process, or when the name matches no
    // branch.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseSQLTableAbort, BrokenInvariantsEndTheProcess)
{
    // The names must be the same strings that the child compares. A bad column type and an unknown
    // property are expected under the internal inconsistency label, the other cases under the
    // failed condition label.
    ExpectDatabaseAborts("DatabaseSQLTableChild.DISABLED_Refusal",
        {
            {"table name", "<CONDITION FAILED>"},
            {"column name", "<CONDITION FAILED>"},
            {"foreign key", "<CONDITION FAILED>"},
            {"index column", "<CONDITION FAILED>"},
            {"index without columns", "<CONDITION FAILED>"},
            {"column type", "<INTERNAL INCONSISTENCY>"},
            {"no fetch statement", "<CONDITION FAILED>"},
            {"unmapped class", "<CONDITION FAILED>"},
            {"unknown property", "<INTERNAL INCONSISTENCY>"},
        });
}

#include "DatabaseSQLTableTest.moc"
