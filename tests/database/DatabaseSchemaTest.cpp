/*
 * Checks how schema columns and schema tables become SQL table definitions: from a mapped class,
 * from that class with extra columns, and from free columns alone. Album and its hooks supply the
 * mapped class, and the tests compare the definition's column order, statement texts and objects
 * with literal values. A free column is bound once a schema table takes it, and the binding and
 * the definition outlast that table. Refused input is tried in a child process, where the disabled
 * test picks its case from an environment variable.
 */
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseSchema.h"
#include "Logging.h"
#include "DatabaseAbortCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

// A mapped class of three columns, one of them named apart from its property.
class Album : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Album, DatabaseObject)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(int, year, setYear)
    DATABASE_READONLY_PROPERTY(DatabaseDate, created)
};

// The three overrides show up in Album's definition: the column album_title, NOT NULL on year, and
// rows ordered by year.
class AlbumHooks : public DatabaseObjectHooks {
public:
    QString sqlColumnNameForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("title") ? QStringLiteral("album_title") : property;
    }
    // The option reaches the CREATE TABLE text: year becomes "year INTEGER NOT NULL", while 0
    // leaves a column with no constraint, as in "created REAL".
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("year") ? uint64_t(DatabaseSQLColumnOptionNotNull) : 0;
    }
    QString sqlTableFetchOrder(const QMetaObject&) const override { return QStringLiteral("year"); }
};

namespace {
// The entry below takes this object's address, so it needs static storage and must be defined
// before the entry.
const AlbumHooks kAlbumHooks;
}

DATABASE_OBJECT_ENTRY_WITH_HOOKS(Album, &kAlbumHooks);

namespace {

std::shared_ptr<DatabaseSchemaColumn> FreeColumn(const char* name, DatabaseSQLColumnType type, uint64_t options = 0)
{
    return DatabaseSchemaColumn::initWithName(QString::fromUtf8(name), type, options);
}

// Keeps the columns' order, so comparing two lists checks the order as well as the names.
QStringList Names(const DatabaseSchemaColumnList& columns)
{
    QStringList names;
    for (const auto& column : columns) {
        names.append(column->name());
    }
    return names;
}

} // namespace

TEST(DatabaseSchemaColumn, FreeAndBoundColumns)
{
    auto free = FreeColumn("name", DatabaseSQLColumnTypeString, DatabaseSQLColumnOptionUnique);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->name(), QStringLiteral("name"));
    EXPECT_EQ(free->type(), DatabaseSQLColumnTypeString);
    EXPECT_EQ(free->options(), quint64(DatabaseSQLColumnOptionUnique));
    // Null until a schema table takes the column.
    EXPECT_FALSE(free->sqlColumn());

    // A column described from its definition carries the SQL name, not the property name.
    const DatabaseSQLColumn title = DatabaseObject::sqlColumnForProperty(Album::staticMetaObject,
        QStringLiteral("title"));
    auto bound = DatabaseSchemaColumn::initWithSQLColumn(title);
    EXPECT_EQ(bound->name(), QStringLiteral("album_title"));
    EXPECT_EQ(bound->type(), DatabaseSQLColumnTypeString);
    EXPECT_EQ(bound->sqlColumn(), title);
}

TEST(DatabaseSchemaTable, TheSchemaTableOfAMappedClassDescribesItsDefinition)
{
    auto schema = DatabaseSchemaTable::schemaTableFromObjectClass(Album::staticMetaObject);
    ASSERT_TRUE(schema);
    const DatabaseSQLTable table = DatabaseObject::sqlTableOfClass(Album::staticMetaObject);
    EXPECT_EQ(schema->sqlTable(), table);
    // The class's definition points back to its schema table; one built from free columns has null
    // here.
    EXPECT_EQ(table->schemaTable, schema.get());
    EXPECT_EQ(&schema->objectClass(), &Album::staticMetaObject);
    EXPECT_EQ(schema->name(), QStringLiteral("Album"));
    EXPECT_EQ(schema->fetchStatement(), QStringLiteral("SELECT Album.* FROM Album"));
    EXPECT_EQ(schema->fetchOrder(), QStringLiteral("year"));
    // Columns come in the order of the property names created, title, year. That is neither the
    // order of declaration, title first, nor that of the column names, where album_title would
    // lead.
    EXPECT_EQ(Names(schema->columns()),
        (QStringList{QStringLiteral("created"), QStringLiteral("album_title"), QStringLiteral("year")}));
    // Compares addresses: schema column k has to refer to element k of the definition itself, not
    // to an equal copy.
    for (qsizetype k = 0; k < schema->columns().size(); ++k) {
        EXPECT_EQ(schema->columns()[k]->sqlColumn().get(), &table->sqlColumns[k]) << k;
    }
    EXPECT_EQ(schema.get(), DatabaseSchemaTable::schemaTableFromObjectClass(Album::staticMetaObject).get());
}

TEST(DatabaseSchemaTable, TwoFreeColumnsMakeATableOfPlainObjects)
{
    auto schema = DatabaseSchemaTable::initWithName(QStringLiteral("tag"), QStringLiteral("SELECT tag.* FROM tag"),
        QString(),
        {FreeColumn("label", DatabaseSQLColumnTypeString, DatabaseSQLColumnOptionUnique),
            FreeColumn("weight", DatabaseSQLColumnTypeDouble)});
    ASSERT_TRUE(schema);
    const DatabaseSQLTable& table = schema->sqlTable();
    // With no class given, the definition falls back to DatabaseObject, whose instances reach the
    // columns by name or by column definition.
    EXPECT_EQ(table->objectClass, &DatabaseObject::staticMetaObject);
    EXPECT_EQ(&schema->objectClass(), &DatabaseObject::staticMetaObject);
    EXPECT_EQ(table->schemaTable, nullptr);
    EXPECT_TRUE(table->propertyIndices.isEmpty());
    ASSERT_EQ(table->sqlColumnCount(), 2u);
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        // A free column has no separate property, so its column name serves as the property name;
        // valueForProperty below relies on that.
        EXPECT_EQ(column.propertyName, column.columnName);
        EXPECT_TRUE(column.isWritable());
        EXPECT_TRUE(column.foreignKey.isNull());
    }
    // The setter name comes from the column name: weight gives set, Weight and a colon.
    EXPECT_EQ(table->sqlColumns[1].setter, QByteArray("setWeight:"));
    // The _id_ key is put in front of the two given columns and is not part of sqlColumnCount.
    EXPECT_EQ(table->createStatement,
        QByteArray("CREATE TABLE tag (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT UNIQUE, weight REAL)"));
    // The insert leaves _id_ out, so SQLite assigns it, and label and weight take ?1 and ?2.
    EXPECT_EQ(QByteArray(table->statement(DatabaseSQLStatementInsert)),
        QByteArray("INSERT INTO tag (label, weight) VALUES (?1, ?2)"));
    for (const auto& column : schema->columns()) {
        EXPECT_TRUE(column->sqlColumn());
    }

    auto object = DatabaseObject::initWithSQLTable(table);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->metaObject(), &DatabaseObject::staticMetaObject);
    object->setValueForProperty(QVariant(QStringLiteral("red")), QStringLiteral("label"));
    object->setDoubleForSQLColumn(0.5, table->sqlColumns[1]);
    EXPECT_EQ(object->valueForProperty(QStringLiteral("label")), QVariant(QStringLiteral("red")));
    EXPECT_EQ(object->valueForProperty(QStringLiteral("weight")), QVariant(0.5));

    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    ASSERT_TRUE(connection);
    // The table has to exist first: SQLite looks up table and column names while preparing, so the
    // statements in the loop would fail without it.
    ASSERT_TRUE(connection->executeRawSQLStatements(QString::fromUtf8(table->createStatement)));
    for (int slot = 0; slot < kDatabaseSQLStatementSlotCount; ++slot) {
        EXPECT_TRUE(connection->cachedStatement(table->statement(static_cast<DatabaseSQLStatement>(slot)))) << slot;
    }
}

TEST(DatabaseSchemaTable, ExtraColumnsFollowTheClassColumns)
{
    auto extra = FreeColumn("rating", DatabaseSQLColumnTypeInt);
    auto schema = DatabaseSchemaTable::initWithObjectClass(Album::staticMetaObject, QStringLiteral("album_v2"),
        QStringLiteral("SELECT album_v2.* FROM album_v2"), QStringLiteral("year DESC"), {extra});
    ASSERT_TRUE(schema);
    const DatabaseSQLTable& table = schema->sqlTable();
    EXPECT_NE(table, DatabaseObject::sqlTableOfClass(Album::staticMetaObject));
    EXPECT_EQ(table->objectClass, &Album::staticMetaObject);
    EXPECT_EQ(Names(schema->columns()),
        (QStringList{QStringLiteral("created"), QStringLiteral("album_title"), QStringLiteral("year"),
            QStringLiteral("rating")}));
    // The schema table keeps the given column object itself and binds it to element 3, after the
    // three of the class.
    EXPECT_EQ(schema->columns()[3], extra);
    EXPECT_EQ(extra->sqlColumn().get(), &table->sqlColumns[3]);
    EXPECT_FALSE(table->sqlColumns[0].isWritable()) << "the class's read-only column stays read-only";
    EXPECT_EQ(table->sqlColumns[1].propertyName, QStringLiteral("title"));
    EXPECT_EQ(table->createStatement,
        QByteArray("CREATE TABLE album_v2 (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, created REAL, album_title TEXT, "
                   "year INTEGER NOT NULL, rating INTEGER)"));
    EXPECT_EQ(QByteArray(table->statement(DatabaseSQLStatementFetchAll)),
        QByteArray("SELECT album_v2.* FROM album_v2 ORDER BY year DESC"));
    // Column k takes parameter k + 2, since ?1 is the row id: album_title at 1 gets ?3 and rating
    // at 3 gets ?5. The read-only created at 0 would be ?2, and is left out.
    EXPECT_EQ(QByteArray(table->statement(DatabaseSQLStatementUpdate)),
        QByteArray("UPDATE album_v2 SET album_title=?3, year=?4, rating=?5 WHERE _id_=?1"));

    // Its objects are of the class, and its accessors find the columns of this definition.
    auto album = DatabaseObject::initWithSQLTable(table);
    // Fatal, because the cast below is valid only for an Album.
    ASSERT_EQ(album->metaObject(), &Album::staticMetaObject);
    // Album's setter has to look up year in album_v2's definition, while rating has no accessor
    // and is set by name.
    static_cast<Album*>(album.get())->setYear(1999);
    album->setValueForProperty(QVariant(4), QStringLiteral("rating"));
    EXPECT_EQ(album->intForSQLColumn(table->sqlColumns[2]), 1999);
    EXPECT_EQ(album->intForSQLColumn(table->sqlColumns[3]), 4);
}

TEST(DatabaseSchemaTable, ObjectsAndColumnsOutliveTheirSchemaTable)
{
    auto extra = FreeColumn("note", DatabaseSQLColumnTypeString);
    auto schema = DatabaseSchemaTable::initWithName(QStringLiteral("scratch"),
        QStringLiteral("SELECT scratch.* FROM scratch"), QString(), {extra});
    auto object = DatabaseObject::initWithSQLTable(schema->sqlTable());
    object->setValueForProperty(QVariant(QStringLiteral("kept")), QStringLiteral("note"));
    const DatabaseSQLColumn column = extra->sqlColumn();
    // Drops the last reference to the schema table. The object, the extra column and the SQL
    // column taken above must keep the definition alive, statement texts included.
    schema.reset();

    EXPECT_EQ(object->valueForProperty(QStringLiteral("note")), QVariant(QStringLiteral("kept")));
    EXPECT_EQ(object->sqlTable()->name, QStringLiteral("scratch"));
    EXPECT_EQ(QByteArray(object->sqlTable()->statement(DatabaseSQLStatementDeleteAll)),
        QByteArray("DELETE FROM scratch"));
    EXPECT_EQ(extra->sqlColumn(), column);
    EXPECT_EQ(column->columnName, QStringLiteral("note"));
    object->setValueForProperty(QVariant(QStringLiteral("changed")), QStringLiteral("note"));
    EXPECT_EQ(object->objectForSQLColumn(*column), QVariant(QStringLiteral("changed")));
}

TEST(DatabaseSchemaTable, DescriptionListsEachColumn)
{
    auto schema = DatabaseSchemaTable::initWithName(QStringLiteral("tag"), QStringLiteral("SELECT tag.* FROM tag"),
        QString(),
        {FreeColumn("label", DatabaseSQLColumnTypeString, 5), FreeColumn("weight", DatabaseSQLColumnTypeDouble)});
    const QString description = schema->description();
    // Addresses differ from run to run, so they are matched as hex digits, while the anchors rule
    // out extra lines. A null fetch order prints as NIL in angle brackets, and options and types
    // print as plain numbers: 3 for the string column, 2 for the double.
    const QRegularExpression expected(QStringLiteral(
        "^<DatabaseSchemaTable 0x[0-9a-f]+>\n\\{\n"
        "  columns = \\[QVariantList\\]\n  \\(\n"
        "    \\[0\\] <DatabaseSchemaColumn 0x[0-9a-f]+>\n    \\{\n      name = label\n      options = 5\n      type = 3\n    \\}\n"
        "    \\[1\\] <DatabaseSchemaColumn 0x[0-9a-f]+>\n    \\{\n      name = weight\n      options = 0\n      type = 2\n    \\}\n"
        "  \\)\n"
        "  fetchOrder = <NIL>\n  fetchStatement = SELECT tag.\\* FROM tag\n  name = tag\n\\}$"));
    EXPECT_TRUE(expected.match(description).hasMatch()) << description.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseSchemaChild, DISABLED_Refusal)
{
    // GoogleTest skips a DISABLED_ test unless told to run it. Without the variable no case
    // matches and just the last line is logged.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    const QString fetch = QStringLiteral("SELECT t.* FROM t");
    if (which == QStringLiteral("empty column name")) {
        FreeColumn("", DatabaseSQLColumnTypeInt);
    } else if (which == QStringLiteral("type 0")) {
        FreeColumn("x", DatabaseSQLColumnType(0));
    } else if (which == QStringLiteral("type 7")) {
        FreeColumn("x", DatabaseSQLColumnType(7));
    } else if (which == QStringLiteral("empty table name")) {
        DatabaseSchemaTable::initWithName(QString(), fetch, QString(), {FreeColumn("x", DatabaseSQLColumnTypeInt)});
    } else if (which == QStringLiteral("no extra columns")) {
        // A mapped class needs at least one extra column here; the table of the class alone comes
        // from schemaTableFromObjectClass.
        DatabaseSchemaTable::initWithObjectClass(Album::staticMetaObject, QStringLiteral("t"), fetch, QString(), {});
    } else if (which == QStringLiteral("column used twice")) {
        auto column = FreeColumn("x", DatabaseSQLColumnTypeInt);
        DatabaseSchemaTable::initWithName(QStringLiteral("t"), fetch, QString(), {column});
        // The first schema table is gone by now, being a temporary, yet the column stays bound and
        // cannot join a second table.
        DatabaseSchemaTable::initWithName(QStringLiteral("u"), fetch, QString(), {column});
    } else if (which == QStringLiteral("column twice in one table")) {
        auto column = FreeColumn("x", DatabaseSQLColumnTypeInt);
        DatabaseSchemaTable::initWithName(QStringLiteral("t"), fetch, QString(), {column, column});
    } else if (which == QStringLiteral("class of no table")) {
        DatabaseSchemaTable::initWithObjectClass(QObject::staticMetaObject, QStringLiteral("t"), fetch, QString(),
            {FreeColumn("x", DatabaseSQLColumnTypeInt)});
    } else if (which == QStringLiteral("unmapped class")) {
        DatabaseSchemaTable::schemaTableFromObjectClass(DatabaseObject::staticMetaObject);
    } else if (which == QStringLiteral("bad extra column name")) {
        // Names go into the statement texts as they stand, so one that would close the column list
        // early has to be refused.
        DatabaseSchemaTable::initWithName(QStringLiteral("t"), fetch, QString(),
            {FreeColumn("x); DROP TABLE t; --", DatabaseSQLColumnTypeInt)});
    }
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseSchemaAbort, BrokenPreconditionsEndTheProcess)
{
    // The names must match the strings compared in the child; a misspelt one would fall through to
    // its last line.
    ExpectDatabaseAborts("DatabaseSchemaChild.DISABLED_Refusal",
        {
            {"empty column name", "<CONDITION FAILED>"},
            {"type 0", "<CONDITION FAILED>"},
            {"type 7", "<CONDITION FAILED>"},
            {"empty table name", "<CONDITION FAILED>"},
            {"no extra columns", "<CONDITION FAILED>"},
            {"column used twice", "<CONDITION FAILED>"},
            {"column twice in one table", "<CONDITION FAILED>"},
            {"class of no table", "<CONDITION FAILED>"},
            {"unmapped class", "<CONDITION FAILED>"},
            {"bad extra column name", "<CONDITION FAILED>"},
        });
}

#include "DatabaseSchemaTest.moc"
