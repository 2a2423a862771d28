/*
 * Runs database initialisation against SQLite files in a temporary folder and compares the stored
 * schema texts, the return value and the recorded log with exact expectations. Mapped classes and
 * their hooks supply generated definitions, and definitions made by hand supply texts those
 * classes would not give. The schema is read back through a separate direct handle, so the
 * comparison sees what reached the file and not what the initialising connection holds. Failure
 * tests check that a refused or failed call leaves the earlier contents in place. The precondition
 * that ends the process is tried in a child test, which the abort test names.
 */
#include "DatabaseAbortCases.h"
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseSQLTable.h"
#include "DatabaseSchema.h"
#include "Logging.h"
#include "ObjectStoreTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

// Two mapped classes, entered in this order, and one that stays unmapped.
class Shelf : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Shelf, DatabaseObject)
    DATABASE_PROPERTY(QString, label, setLabel)
    DATABASE_PROPERTY(int, position, setPosition)
};

// The properties are declared as title, shelf, but the expected table text lists shelf before
// title: generated columns follow name order, not declaration order.
class Volume : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Volume, DatabaseObject)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(int, shelf, setShelf)
};

class Loose : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Loose, DatabaseObject)
    DATABASE_PROPERTY(int, weight, setWeight)
};

// These answers show up in the expected texts below: the option for label becomes "label TEXT
// UNIQUE", and the two index lists become two CREATE INDEX statements.
class ShelfHooks : public DatabaseObjectHooks {
public:
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("label") ? uint64_t(DatabaseSQLColumnOptionUnique) : 0;
    }
    QList<QStringList> sqlPropertyIndices(const QMetaObject&) const override
    {
        // An index name is the table name and its columns joined by underscores, so {label,
        // position} gives Shelf_label_position. The order of the columns inside a list is kept in
        // the index.
        return {{QStringLiteral("position")}, {QStringLiteral("label"), QStringLiteral("position")}};
    }
};

class VolumeHooks : public DatabaseObjectHooks {
public:
    // A table name returned here adds a clause to the table text: shelf gives "FOREIGN KEY(shelf)
    // REFERENCES Shelf". The null string returned for title adds none.
    QString sqlForeignKeyForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("shelf") ? QStringLiteral("Shelf") : QString();
    }
};

class LooseHooks : public DatabaseObjectHooks {
public:
    // A null table name is what keeps the class unmapped, although it has an entry below like the
    // other two.
    QString sqlTableName(const QMetaObject&) const override { return QString(); }
};

namespace {
// The entries below are given the addresses of these objects, so they have static storage and are
// defined first.
const ShelfHooks kShelfHooks;
const VolumeHooks kVolumeHooks;
const LooseHooks kLooseHooks;
} // namespace

DATABASE_OBJECT_ENTRY_WITH_HOOKS(Shelf, &kShelfHooks);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Volume, &kVolumeHooks);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Loose, &kLooseHooks);

namespace {

using Rows = std::vector<std::string>;

// Expected rows have the form in which QuerySQLite() gives them here: type, name and sql joined by
// a bar. The sql part must match character for character, as SQLite stores the statement text.
constexpr char kShelfTable[]
    = "table|Shelf|CREATE TABLE Shelf (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT UNIQUE, position INTEGER)";
// In name order, as schema() returns them, which is the reverse of the order in ShelfHooks.
constexpr const char* kShelfIndexes[] = {
    "index|Shelf_label_position|CREATE INDEX Shelf_label_position ON Shelf (label,position)",
    "index|Shelf_position|CREATE INDEX Shelf_position ON Shelf (position)",
};
constexpr char kVolumeTable[] = "table|Volume|CREATE TABLE Volume (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, shelf "
                                "INTEGER, title TEXT, FOREIGN KEY(shelf) REFERENCES Shelf)";
// SQLite creates this table by itself along with the first AUTOINCREMENT table. Its lower-case
// name sorts after Shelf and Volume, so it stands last in those lists.
constexpr char kSequenceTable[] = "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)";

// A definition made by hand, for texts no mapped class would give.
DatabaseSQLTable Definition(const char* name, const char* createStatement, QList<QStringList> indices = {})
{
    auto table = std::make_shared<DatabaseSQLTableDefinition>();
    // The base class is used so that the definition belongs to none of the mapped classes above.
    table->objectClass = &DatabaseObject::staticMetaObject;
    table->name = QString::fromUtf8(name);
    // The statement is taken as written, while index statements are still built from name and
    // propertyIndices: Pair with {a} leads to an index called Pair_a.
    table->createStatement = QByteArray(createStatement);
    table->propertyIndices = std::move(indices);
    return table;
}

// SetUp() only chooses the path and creates no file, so a test decides for itself whether
// initialisation meets a missing, a prepared or an unreadable one.
class DatabaseInitialisationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("store.db"));
    }

    // Everything the file holds that has a text, by name.
    Rows schema()
    {
        // A direct handle can create the file, as makeDatabase() relies on. Without this check,
        // looking at the schema could make a missing file appear and spoil later tests for its
        // existence.
        if (!QFileInfo::exists(m_path)) {
            return {};
        }
        DatabaseDirectHandle handle = DatabaseOpenDirect(m_path);
        // Indexes that SQLite makes by itself, such as the one behind "label TEXT UNIQUE", have a
        // null sql and are left out. Names compare bytewise, so upper case comes first:
        // VolumeNote, sqlite_sequence, tag.
        return QuerySQLite(handle.get(),
            "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
    }

    // A file made directly, holding what sql creates.
    void makeDatabase(const char* sql)
    {
        DatabaseDirectHandle handle = DatabaseOpenDirect(m_path);
        DatabaseExecDirect(handle.get(), sql);
    }

    QString failure(const char* reason) const
    {
        // The reason carries its own code, as in "database is locked (5)". Both values go into one
        // arg() call, so a percent sign in the path is not taken for a placeholder.
        return QStringLiteral("Failed initializing database at \"%1\": %2").arg(m_path, QString::fromUtf8(reason));
    }

    QTemporaryDir m_folder;
    QString m_path;
};

} // namespace

TEST_F(DatabaseInitialisationTest, AMissingFileIsCreatedWithEveryMappedTableAndIndex)
{
    SharedLogRecorder log;
    ASSERT_FALSE(QFileInfo::exists(m_path));
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPath(m_path));
    // Lists both the tables and their indexes in name order; the order in which they were created
    // does not show.
    const Rows expected{kShelfTable, kShelfIndexes[0], kShelfIndexes[1], kVolumeTable, kSequenceTable};
    EXPECT_EQ(schema(), expected);
    // Equal texts, compared as SQLite stored them: nothing is created a second time.
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPath(m_path));
    EXPECT_EQ(schema(), expected);
    EXPECT_TRUE(log.problems().empty());
}

TEST_F(DatabaseInitialisationTest, TheClassesChooseTheMappedTables)
{
    const struct {
        const char* name;
        // No value and an empty list differ: std::nullopt selects the mapped classes, while an
        // empty list selects none. In the middle case Volume is created without Shelf, because
        // SQLite does not look for the referenced table when it creates a foreign key.
        std::optional<QList<const QMetaObject*>> classes;
        Rows schema;
    } cases[] = {
        {"all", std::nullopt, {kShelfTable, kShelfIndexes[0], kShelfIndexes[1], kVolumeTable, kSequenceTable}},
        {"one, and classes not mapped",
            QList<const QMetaObject*>{&Volume::staticMetaObject, &Loose::staticMetaObject, &QObject::staticMetaObject},
            {kVolumeTable, kSequenceTable}},
        {"none", QList<const QMetaObject*>{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case without the tables of the one before. In the first round there is
        // nothing to remove, and the result is ignored.
        QFile::remove(m_path);
        EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPathUsingObjectClasses(m_path, c.classes, QString()));
        EXPECT_EQ(schema(), c.schema);
    }
}

TEST_F(DatabaseInitialisationTest, ExtraStatementsRunOnEveryCall)
{
    // IF NOT EXISTS lets the second call pass the CREATE, while the two inserts have no such
    // guard. Two calls with two inserts leave 4 rows, which tells apart statements run once from
    // statements run on both calls.
    const QString extra = QStringLiteral("CREATE TABLE IF NOT EXISTS log (n); INSERT INTO log VALUES (1); "
                                         "INSERT INTO log VALUES (2);");
    const QList<DatabaseSQLTable> tables{DatabaseObject::sqlTableOfClass(Shelf::staticMetaObject)};
    for (int call = 1; call <= 2; ++call) {
        EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPathUsingSQLTables(m_path, tables, extra));
    }
    DatabaseDirectHandle handle = DatabaseOpenDirect(m_path);
    EXPECT_EQ(QuerySQLite(handle.get(), "SELECT count(*) FROM log"), Rows{"4"});
    // The Shelf table is created by the first call and accepted as matching by the second; neither
    // puts a row in it.
    EXPECT_EQ(QuerySQLite(handle.get(), "SELECT count(*) FROM Shelf"), Rows{"0"});
}

TEST_F(DatabaseInitialisationTest, NothingToCreateStillMakesTheFile)
{
    SharedLogRecorder log;
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPathUsingSQLTables(m_path, {}, QString()));
    // Checked apart from the schema, because schema() gives the same empty result for a missing
    // file.
    EXPECT_TRUE(QFileInfo::exists(m_path));
    EXPECT_EQ(schema(), Rows{});
    EXPECT_TRUE(log.problems().empty());
}

TEST_F(DatabaseInitialisationTest, ASchemaGivesItsTablesDefinitions)
{
    auto tag = DatabaseSchemaTable::initWithName(QStringLiteral("tag"), QStringLiteral("SELECT tag.* FROM tag"),
        QString(),
        {DatabaseSchemaColumn::initWithName(QStringLiteral("label"), DatabaseSQLColumnTypeString,
            DatabaseSQLColumnOptionUTF8Collation)});
    // Extends a mapped class under another table name. The class's own columns and foreign key
    // come first, and the added one follows them: shelf, title, note.
    auto extended = DatabaseSchemaTable::initWithObjectClass(Volume::staticMetaObject, QStringLiteral("VolumeNote"),
        QStringLiteral("SELECT VolumeNote.* FROM VolumeNote"), QString(),
        {DatabaseSchemaColumn::initWithName(QStringLiteral("note"), DatabaseSQLColumnTypeData, 0)});
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPathUsingSchema(m_path, {tag, extended}, QString()));
    EXPECT_EQ(schema(),
        (Rows{"table|VolumeNote|CREATE TABLE VolumeNote (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, shelf INTEGER, title "
              "TEXT, note BLOB, FOREIGN KEY(shelf) REFERENCES Shelf)",
            kSequenceTable,
            "table|tag|CREATE TABLE tag (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT COLLATE utf8)"}));
}

// The expected errors come from two places. A stored text that differs under the same name is
// found by comparison, so SQLite has nothing to report and the closing line says "not an error
// (1)". The other cases fail inside SQLite and carry its message. The name "pair" is such a case:
// it is not found as Pair, yet SQLite ignores letter case and refuses the CREATE.
TEST_F(DatabaseInitialisationTest, WhatDoesNotMatchFailsTheWholeCall)
{
    const QByteArray shelf = DatabaseObject::sqlTableOfClass(Shelf::staticMetaObject)->createStatement;
    // Stands before shelfTable in the first two cases, so a call that worked through the list and
    // kept its progress would leave Pair behind and differ from the schema taken before.
    const DatabaseSQLTable pair = Definition("Pair", "CREATE TABLE Pair (a, b)", {{QStringLiteral("a")}});
    const DatabaseSQLTable shelfTable = DatabaseObject::sqlTableOfClass(Shelf::staticMetaObject);
    const struct {
        const char* name;
        std::string existing; // what the file holds before the call
        QList<DatabaseSQLTable> tables;
        const char* extra;
        // In the order of logging: the two differing texts first, where there are any, then the
        // line that ends the call.
        std::vector<QString> errors;
    } cases[] = {
        {"another table text", "CREATE TABLE Shelf (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT UNIQUE)",
            {pair, shelfTable}, nullptr,
            {QStringLiteral("Database is already initialized with incompatible table:\nCREATE TABLE Shelf (_id_ INTEGER "
                            "PRIMARY KEY AUTOINCREMENT, label TEXT UNIQUE)\n%1")
                    .arg(QString::fromUtf8(shelf)),
                failure("not an error (1)")}},
        {"another index", shelf.toStdString() + "; CREATE INDEX Shelf_position ON Shelf (label)", {pair, shelfTable},
            nullptr,
            {QStringLiteral("Database is already initialized with incompatible index:\nCREATE INDEX Shelf_position ON "
                            "Shelf (label)\nCREATE INDEX Shelf_position ON Shelf (position)"),
                failure("not an error (1)")}},
        {"a name in other letter case", "CREATE TABLE pair (a, b)", {pair}, nullptr,
            {failure("table Pair already exists (1)")}},
        {"a table given twice", "", {pair, pair}, nullptr, {failure("table Pair already exists (1)")}},
        {"an index given twice", "",
            {Definition("Pair", "CREATE TABLE Pair (a, b)", {{QStringLiteral("a")}, {QStringLiteral("a")}})}, nullptr,
            {failure("index Pair_a already exists (1)")}},
        {"an index over no column", "", {Definition("Pair", "CREATE TABLE Pair (a, b)", {{QStringLiteral("c")}})},
            nullptr, {failure("no such column: c (1)")}},
        {"failing extra statements", "", {pair}, "INSERT INTO Pair VALUES (1, 2); INSERT INTO nowhere VALUES (1)",
            {failure("no such table: nowhere (1)")}},
    };
    // Lives through the whole loop, so the messages have to come out as spelled above under this
    // locale too.
    const CommaDecimalLocale locale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_path);
        if (!c.existing.empty()) {
            makeDatabase(c.existing.c_str());
        }
        // Empty when the case made no file. After "a table given twice" it must be empty again,
        // although the first CREATE TABLE Pair had succeeded.
        const Rows before = schema();
        SharedLogRecorder log;
        EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPathUsingSQLTables(m_path, c.tables,
            c.extra ? QString::fromUtf8(c.extra) : QString()));
        EXPECT_EQ(log.at(kLogLevel_Error), c.errors);
        EXPECT_TRUE(log.at(kLogLevel_Verbose).empty()) << "nothing is retried";
        // Nothing of the call is kept; a file it created stays.
        EXPECT_TRUE(QFileInfo::exists(m_path));
        EXPECT_EQ(schema(), before);
    }
}

TEST_F(DatabaseInitialisationTest, AFileThatCannotBeOpenedFailsTheCall)
{
    // The first path lies in folders that do not exist, the second is itself a folder. SQLite
    // refuses both with code 14, its code for a file it cannot open.
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {m_folder.filePath(QStringLiteral("no/such/folder/store.db")), "unable to open database file (14)"},
        {m_folder.path(), "unable to open database file (14)"},
    };
    for (const auto& c : cases) {
        SharedLogRecorder log;
        EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPath(c.path));
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{
                QStringLiteral("Failed initializing database at \"%1\": %2").arg(c.path, QString::fromUtf8(c.reason))});
    }
    QFile notes(m_path);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    // SQLite reads the header only when it first needs the file, so this fails later than the
    // paths above and with code 26. The content matters, since an empty file would count as an
    // empty database.
    notes.write(QByteArray(4096, 'n'));
    notes.close();
    SharedLogRecorder log;
    EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPath(m_path));
    EXPECT_EQ(log.at(kLogLevel_Error), std::vector<QString>{failure("file is not a database (26)")});
}

TEST_F(DatabaseInitialisationTest, NamesThatAreNoPlainIdentifiersAreRefusedAndRunNothing)
{
    // The table and its row are the witness: the schema check at the end shows that the table is
    // still there, and the row shows that it was not dropped and made anew.
    makeDatabase("CREATE TABLE victim (a INTEGER); INSERT INTO victim VALUES (1)");
    // Pasted into "CREATE TABLE name (columns)", this text would close one table, drop victim and
    // leave Z to take the column list.
    const QString hostileTable = QStringLiteral("T (x INTEGER); DROP TABLE victim; CREATE TABLE Z");
    // Pasted in as an index column, this would finish the CREATE INDEX on victim and then drop it;
    // the closing dashes turn the rest of the statement into a comment.
    const QStringList hostileIndex{QStringLiteral("x ON victim (a); DROP TABLE victim; --")};
    // Holds until the end of the test and lets a refusal come back as a result that can be
    // checked, where the abort test further down expects the process to end.
    const LogThreshold aboveAbort(kDatabaseAboveAbort);

    // A table name, through a schema table and through a definition made by hand.
    auto schemaTable = DatabaseSchemaTable::initWithName(hostileTable, QStringLiteral("SELECT * FROM T"), QString(),
        {DatabaseSchemaColumn::initWithName(QStringLiteral("y"), DatabaseSQLColumnTypeInt, 0)});
    EXPECT_FALSE(schemaTable);
    // Not entered when the name is refused. Were it accepted, running it here would let the schema
    // check at the end show what the name did.
    if (schemaTable) {
        DatabaseConnection::initializeDatabaseAtPathUsingSchema(m_path, {schemaTable}, QString());
    }
    const struct {
        const char* what;
        QString name;
        // Whether the table gets its single column y. An index has to be refused in both forms, so
        // the check may not depend on there being columns.
        bool columns;
        QList<QStringList> indices;
    } cases[] = {
        {"table name", hostileTable, true, {}},
        {"index of a table with columns", QStringLiteral("Plain"), true, {hostileIndex}},
        {"index of a table without columns", QStringLiteral("Plain"), false, {hostileIndex}},
        {"index without columns", QStringLiteral("Plain"), true, {{QStringLiteral("y")}, {}}},
        {"index without columns of a table without columns", QStringLiteral("Plain"), false, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = std::make_shared<DatabaseSQLTableDefinition>();
        table->objectClass = &DatabaseObject::staticMetaObject;
        table->name = c.name;
        table->fetchStatement = QStringLiteral("SELECT * FROM T");
        table->propertyIndices = c.indices;
        if (c.columns) {
            DatabaseSQLColumnDefinition column;
            column.propertyName = column.columnName = QStringLiteral("y");
            column.getter = "y";
            table->sqlColumns.append(column);
        }
        PrepareSQLTable(*table);
        // A refused definition is marked by its null createStatement, and initialisation has to
        // fail on that mark. One bad index is enough, as in the case where a valid index over y
        // stands beside an empty one.
        EXPECT_TRUE(table->createStatement.isNull());
        EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPathUsingSQLTables(m_path, {table}, QString()));
    }
    // Looked at once after the loop, because the cases share the file: a Plain, T or Z from any of
    // them would still show here.
    EXPECT_EQ(schema(), (Rows{"table|victim|CREATE TABLE victim (a INTEGER)"}));
    DatabaseDirectHandle handle = DatabaseOpenDirect(m_path);
    EXPECT_EQ(QuerySQLite(handle.get(), "SELECT a FROM victim"), Rows{"1"});
}

// A schema table that was refused is no table: the call fails as the one over definitions
// does, before the file is made, beside a good table too.
TEST_F(DatabaseInitialisationTest, ARefusedSchemaTableFailsTheCall)
{
    auto good = DatabaseSchemaTable::initWithName(QStringLiteral("tag"), QStringLiteral("SELECT tag.* FROM tag"),
        QString(), {DatabaseSchemaColumn::initWithName(QStringLiteral("label"), DatabaseSQLColumnTypeString, 0)});
    ASSERT_TRUE(good);
    const LogThreshold aboveAbort(kDatabaseAboveAbort);
    auto refused = DatabaseSchemaTable::initWithObjectClass(DatabaseObject::staticMetaObject,
        QStringLiteral("T (x); DROP TABLE y"), QStringLiteral("SELECT * FROM T"), QString(),
        {DatabaseSchemaColumn::initWithName(QStringLiteral("x"), DatabaseSQLColumnTypeInt, 0)});
    ASSERT_FALSE(refused);
    // The good table comes first, so the refusal has to be noticed before work on the list begins;
    // otherwise the file would already exist.
    EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPathUsingSchema(m_path, {good, refused}, QString()));
    EXPECT_FALSE(QFileInfo::exists(m_path));
}

// The prefix keeps this test out of ordinary runs. It leaves the log threshold alone, and a null
// pointer takes the place of a refused table. The last line is logged only if the call returns.
TEST(DatabaseInitialisationChild, DISABLED_RefusedSchemaTable)
{
    QTemporaryDir folder;
    DatabaseConnection::initializeDatabaseAtPathUsingSchema(folder.filePath(QStringLiteral("store.db")), {nullptr},
        QString());
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseInitialisationAbort, ARefusedSchemaTableIsABrokenPrecondition)
{
    // The child reads no case name, so one entry is enough; it holds the text expected from the
    // failed condition.
    ExpectDatabaseAborts("DatabaseInitialisationChild.DISABLED_RefusedSchemaTable", {{"", "<CONDITION FAILED>"}});
}

TEST_F(DatabaseInitialisationTest, ALockHeldElsewhereFailsTheCallAtOnce)
{
    makeDatabase("CREATE TABLE other (x); INSERT INTO other VALUES (1);");
    // Stays open across the cases, and its lock is taken and given up again in each round.
    DatabaseDirectHandle other = DatabaseOpenDirect(m_path);
    // BEGIN alone takes no lock, so the reader also needs its SELECT to hold a shared one. The two
    // cases stop the call at different points, its start and its commit, yet both must give the
    // same single error.
    const struct {
        const char* name;
        const char* hold;
    } cases[] = {
        // A writer: the immediate transaction cannot begin.
        {"another initialisation or writer", "BEGIN IMMEDIATE"},
        // A reader: the work is done, but the commit cannot write it.
        {"a reader", "BEGIN; SELECT count(*) FROM other;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseExecDirect(other.get(), c.hold);
        {
            SharedLogRecorder log;
            EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPath(m_path));
            EXPECT_EQ(log.at(kLogLevel_Error), std::vector<QString>{failure("database is locked (5)")});
            EXPECT_TRUE(log.at(kLogLevel_Verbose).empty()) << "nothing is retried";
        }
        DatabaseExecDirect(other.get(), "COMMIT");
        // For the reader, the tables had already been created inside the transaction when the
        // commit failed, so this shows that they were rolled back.
        EXPECT_EQ(schema(), Rows{"table|other|CREATE TABLE other (x)"});
    }
    // With the locks gone the same path succeeds, so the failed calls left no lock of their own,
    // and a table that belongs to no class is no obstacle.
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPath(m_path));
}

#include "DatabaseInitialisationTest.moc"
