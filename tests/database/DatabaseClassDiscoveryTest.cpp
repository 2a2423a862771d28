/*
 * Declares small DatabaseObject classes, each with a trait that matters to discovery, and checks
 * the tables built from them. Classes listed with the DATABASE_OBJECT_ENTRY macros are read back
 * through the one shared registry, whose exact size a test fixes. Classes that have just a
 * DatabaseObjectClassEntry are handed to DatabaseDiscoverMappedClasses, which returns a separate
 * registry and so leaves the shared one as it was. Mappings that end the process run in a child,
 * through a disabled test that takes its case from an environment variable.
 */
#include "ClassRegistry.h"
#include "DatabaseClassDiscovery.h"
#include "DatabaseObject.h"
#include "DatabaseSchema.h"
#include "Logging.h"
#include "DatabaseAbortCases.h"
#include "DatabaseTestFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

// Properties that sort differently by code unit and by letter.
class Ordered : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Ordered, DatabaseObject)
    DATABASE_PROPERTY(int, beta, setBeta)
    DATABASE_PROPERTY(int, Zeta, setZeta)
    DATABASE_PROPERTY(int, alpha, setAlpha)
};

// A dynamic property declared in the base and again in the derived class, beside plain ones.
class Base1 : public DatabaseObject {
    Q_OBJECT
    Q_PROPERTY(int plain READ plain)
    DATABASE_OBJECT(Base1, DatabaseObject)
    DATABASE_PROPERTY(QString, shared, setShared)

public:
    int plain() const { return 1; }
};

// Redeclares shared as int where Base1 has it as QString, so the column's type shows which
// declaration was taken. The read-only own gives a column that isn't writable.
class Derived1 : public Base1 {
    Q_OBJECT
    DATABASE_OBJECT(Derived1, Base1)
    DATABASE_PROPERTY(int, shared, setShared)
    DATABASE_READONLY_PROPERTY(double, own)
    Q_PROPERTY(QString notMapped READ notMapped)

public:
    QString notMapped() const { return QString(); }
};

// Every hook answered.
class Hooked : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Hooked, DatabaseObject)
    DATABASE_PROPERTY(int, album, setAlbum)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(QByteArray, ignored, setIgnored)
};

// Some answers are in property names and some in column names: the mapped list says title, while
// the index and the fetch order say photo_title. Hooked's third property, ignored, is left out
// here and so gets no column.
class HookedHooks : public DatabaseObjectHooks {
public:
    QString sqlTableName(const QMetaObject&) const override { return QStringLiteral("photo"); }
    // The order returned becomes the column order. Title comes first although album would sort
    // before it, which shows that the list isn't sorted again.
    QStringList sqlMappedProperties(const QMetaObject&, const QStringList&) const override
    {
        return {QStringLiteral("title"), QStringLiteral("album")};
    }
    QString sqlColumnNameForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("title") ? QStringLiteral("photo_title") : property;
    }
    // Asked with the property name, not the column name, so the test is against title even though
    // the column is photo_title.
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("title") ? uint64_t(DatabaseSQLColumnOptionUTF8Collation) : 0;
    }
    // A null string means no foreign key. For album the answer ends up as FOREIGN KEY(album)
    // REFERENCES Album in the create statement.
    QString sqlForeignKeyForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("album") ? QStringLiteral("Album") : QString();
    }
    QList<QStringList> sqlPropertyIndices(const QMetaObject&) const override
    {
        return {{QStringLiteral("album"), QStringLiteral("photo_title")}};
    }
    QString sqlFetchStatement(const QMetaObject&) const override { return QStringLiteral("SELECT photo.* FROM photo"); }
    // Kept apart from the fetch statement: the fetch-all statement is that text followed by ORDER
    // BY and this name.
    QString sqlTableFetchOrder(const QMetaObject&) const override { return QStringLiteral("photo_title"); }
};

// Inherits Hooked's hooks, as a class without hooks of its own does.
class HookedChild : public Hooked {
    Q_OBJECT
    DATABASE_OBJECT(HookedChild, Hooked)
};

// Counts how often discovery asks for its indices (once per discovery).
class Counted : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Counted, DatabaseObject)
};

// Atomic because the thread that runs the discovery may be any of those started by the first test.
// Passing Counted to DatabaseDiscoverMappedClasses as well would raise the count and break the
// check for exactly one call.
std::atomic<int> gCountedIndexCalls{0};

class CountedHooks : public DatabaseObjectHooks {
public:
    QList<QStringList> sqlPropertyIndices(const QMetaObject&) const override
    {
        ++gCountedIndexCalls;
        return {};
    }
};

// Has a property that could be a column, so its absence from the registry is due to the table name
// alone.
class NotMapped : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(NotMapped, DatabaseObject)
    DATABASE_PROPERTY(int, x, setX)
};

class NotMappedHooks : public DatabaseObjectHooks {
public:
    // A null table name takes the class out of the mapping without ending the process.
    QString sqlTableName(const QMetaObject&) const override { return QString(); }
};

// Mapped, unlike NotMapped, but with nothing to store: its one property is an ordinary Q_PROPERTY.
// It has a table in the registry, with no columns and no statements.
class Columnless : public DatabaseObject {
    Q_OBJECT
    Q_PROPERTY(int plain READ plain)
    DATABASE_OBJECT(Columnless, DatabaseObject)

public:
    int plain() const { return 0; }
};

// Never in the program's registry: each breaks discovery in its own way, in a child.
class BoolProperty : public DatabaseObject {
    Q_OBJECT
    Q_PROPERTY(bool flag READ flag)
    Q_CLASSINFO("DatabaseDynamicProperty", "flag")
    DATABASE_OBJECT(BoolProperty, DatabaseObject)

public:
    bool flag() const { return false; }
};

// The class info line marks names as a dynamic property by hand, so discovery takes it up and
// meets a list type that it refuses.
class ListProperty : public DatabaseObject {
    Q_OBJECT
    Q_PROPERTY(QStringList names READ names)
    Q_CLASSINFO("DatabaseDynamicProperty", "names")
    DATABASE_OBJECT(ListProperty, DatabaseObject)

public:
    QStringList names() const { return {}; }
};

// Has neither an entry macro nor a DatabaseObjectClassEntry below. Giving it one would defeat the
// "not entered" case.
class Unentered : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Unentered, DatabaseObject)
};

class StrangeName : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(StrangeName, DatabaseObject)
    DATABASE_PROPERTY(int, x, setX)
};

class StrangeNameHooks : public DatabaseObjectHooks {
public:
    QStringList sqlMappedProperties(const QMetaObject&, const QStringList&) const override
    {
        // The class declares x and no y, so the mapped list names a property that doesn't exist.
        return {QStringLiteral("y")};
    }
};

// A class inside a namespace, with the default hooks.
namespace gallery {
class Print : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Print, DatabaseObject)
    DATABASE_PROPERTY(int, copies, setCopies)
};
} // namespace gallery

// Hooks whose names are no plain identifiers, with and without columns.
class HostileName : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(HostileName, DatabaseObject)
    DATABASE_PROPERTY(int, x, setX)
};

class HostileIndex : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(HostileIndex, DatabaseObject)
};

class HostileHooks : public DatabaseObjectHooks {
public:
    // One hooks object serves two classes and tells them apart by the address of the meta-object.
    // HostileIndex gets an ordinary table name, so that its index is the only reason left to
    // refuse it.
    QString sqlTableName(const QMetaObject& objectClass) const override
    {
        return &objectClass == &HostileName::staticMetaObject
            ? QStringLiteral("T (x INTEGER); DROP TABLE victim; CREATE TABLE Z")
            : QStringLiteral("Plain");
    }
    QList<QStringList> sqlPropertyIndices(const QMetaObject&) const override
    {
        return {{QStringLiteral("x ON victim (a); DROP TABLE victim; --")}};
    }
};

namespace {
// Objects in one source file are initialised in order of definition, so hooks stand above the
// entries that take their addresses. Static storage keeps those pointers valid after start-up.
const HookedHooks kHookedHooks;
const CountedHooks kCountedHooks;
const NotMappedHooks kNotMappedHooks;
const StrangeNameHooks kStrangeNameHooks;

// Its instantiations serve as the factory functions of the entries below. The object comes from
// new with no owner here, so it passes to the caller.
template <typename T>
DatabaseObject* Make(DatabaseSQLTable table)
{
    return new T(std::move(table));
}

// Factories only: these classes are not among the program's classes.
const DatabaseObjectClassEntry kBoolEntry(BoolProperty::staticMetaObject, Make<BoolProperty>, nullptr);
const DatabaseObjectClassEntry kListEntry(ListProperty::staticMetaObject, Make<ListProperty>, nullptr);
const DatabaseObjectClassEntry kStrangeEntry(StrangeName::staticMetaObject, Make<StrangeName>, &kStrangeNameHooks);
// With nullptr for hooks the defaults apply, and the table is named Print after the class.
const DatabaseObjectClassEntry kPrintEntry(gallery::Print::staticMetaObject, Make<gallery::Print>, nullptr);
const HostileHooks kHostileHooks;
const DatabaseObjectClassEntry kHostileNameEntry(HostileName::staticMetaObject, Make<HostileName>, &kHostileHooks);
const DatabaseObjectClassEntry kHostileIndexEntry(HostileIndex::staticMetaObject, Make<HostileIndex>, &kHostileHooks);
} // namespace

// These eight classes go into the shared registry, and seven are mapped because NotMapped has no
// table name. A class added here must also be counted in the registry test.
DATABASE_OBJECT_ENTRY(Ordered);
DATABASE_OBJECT_ENTRY(Base1);
DATABASE_OBJECT_ENTRY(Derived1);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Hooked, &kHookedHooks);
DATABASE_OBJECT_ENTRY(HookedChild);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Counted, &kCountedHooks);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(NotMapped, &kNotMappedHooks);
DATABASE_OBJECT_ENTRY(Columnless);

namespace {

// Keeps the stored order, so comparing the result checks the order of the columns as well as their
// names.
QStringList ColumnNames(const DatabaseSQLTableDefinition& table)
{
    QStringList names;
    for (const DatabaseSQLColumnDefinition& column : table.sqlColumns) {
        names.append(column.columnName);
    }
    return names;
}

} // namespace

// The threads compete for the first call only if no earlier test in the process has used the
// shared registry. The checks hold either way.
TEST(DatabaseClassDiscovery, RunsOnceWhicheverThreadAsksFirst)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under them. No lock is needed.
    std::vector<const DatabaseSQLTableRegistry*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &DatabaseSQLTableRegistry::shared(); });
    }
    for (std::thread& thread : threads) {
        // Joining makes the threads' writes visible here, so seen may be read only after this
        // loop.
        thread.join();
    }
    for (const DatabaseSQLTableRegistry* registry : seen) {
        EXPECT_EQ(registry, seen[0]);
    }
    // A lookup by class must use the registry that exists already. A second discovery would show
    // in the count checked next.
    EXPECT_TRUE(DatabaseObject::sqlTableOfClass(Counted::staticMetaObject));
    EXPECT_EQ(gCountedIndexCalls.load(), 1);
}

TEST(DatabaseClassDiscovery, TheRegistryHoldsTheMappedClassesOnly)
{
    const DatabaseSQLTableRegistry& registry = DatabaseSQLTableRegistry::shared();
    for (const QMetaObject* mapped :
        {&Ordered::staticMetaObject, &Base1::staticMetaObject, &Derived1::staticMetaObject, &Hooked::staticMetaObject,
            &HookedChild::staticMetaObject, &Counted::staticMetaObject, &Columnless::staticMetaObject}) {
        const DatabaseSQLTable table = registry.definitionForClass(*mapped);
        // Stops the test on a null table, since the next lines dereference it.
        ASSERT_TRUE(table) << mapped->className();
        EXPECT_EQ(table->objectClass, mapped);
        EXPECT_EQ(table->schemaTable, registry.schemaTableForClass(*mapped).get());
    }
    // Four ways to be absent: the base class itself, a null table name, an entry outside the
    // shared list, and a class that is no DatabaseObject.
    for (const QMetaObject* unmapped : {&DatabaseObject::staticMetaObject, &NotMapped::staticMetaObject,
             &BoolProperty::staticMetaObject, &QObject::staticMetaObject}) {
        EXPECT_FALSE(registry.definitionForClass(*unmapped)) << unmapped->className();
    }
    // Catches an extra class that neither loop above names.
    EXPECT_EQ(registry.count(), 7);
}

TEST(DatabaseClassDiscovery, ColumnsFollowTheHooksOrByDefaultTheCodeUnitOrder)
{
    const DatabaseSQLTable ordered = DatabaseObject::sqlTableOfClass(Ordered::staticMetaObject);
    // Upper case comes first by code unit: Z is 0x5A and a is 0x61, so Zeta precedes alpha.
    // Sorting by letter would put it last.
    EXPECT_EQ(ColumnNames(*ordered),
        (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("beta")}));
    EXPECT_EQ(ordered->sqlColumns[0].getter, QByteArray("Zeta"));
    // The stored setter name ends in a colon, the getter name doesn't.
    EXPECT_EQ(ordered->sqlColumns[0].setter, QByteArray("setZeta:"));

    const DatabaseSQLTable hooked = DatabaseObject::sqlTableOfClass(Hooked::staticMetaObject);
    EXPECT_EQ(hooked->name, QStringLiteral("photo"));
    EXPECT_EQ(ColumnNames(*hooked), (QStringList{QStringLiteral("photo_title"), QStringLiteral("album")}));
    EXPECT_EQ(hooked->sqlColumns[0].propertyName, QStringLiteral("title"));
    EXPECT_EQ(hooked->sqlColumns[1].foreignKey, QStringLiteral("Album"));
    EXPECT_TRUE(hooked->sqlColumns[0].foreignKey.isNull());
    EXPECT_EQ(hooked->propertyIndices, (QList<QStringList>{{QStringLiteral("album"), QStringLiteral("photo_title")}}));
    // The _id_ key comes first, then the columns in mapped order, then the foreign keys. The
    // collation option on title appears as COLLATE utf8.
    EXPECT_EQ(hooked->createStatement,
        QByteArray("CREATE TABLE photo (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, photo_title TEXT COLLATE utf8, album "
                   "INTEGER, FOREIGN KEY(album) REFERENCES Album)"));
    EXPECT_EQ(QByteArray(hooked->statement(DatabaseSQLStatementFetchAll)),
        QByteArray("SELECT photo.* FROM photo ORDER BY photo_title"));

    // Hooks are inherited, and asked about the class itself.
    const DatabaseSQLTable child = DatabaseObject::sqlTableOfClass(HookedChild::staticMetaObject);
    // HookedChild was entered without hooks, yet doesn't fall back to its class name. Two classes
    // may thus share the table name photo and both stay in the registry.
    EXPECT_EQ(child->name, QStringLiteral("photo"));
    EXPECT_EQ(ColumnNames(*child), ColumnNames(*hooked));
}

TEST(DatabaseClassDiscovery, DynamicPropertiesComeFromTheClassChainWithTheBaseDeclarationWinning)
{
    const DatabaseSQLTable derived = DatabaseObject::sqlTableOfClass(Derived1::staticMetaObject);
    // Declared twice in the chain, shared still gives a single column.
    EXPECT_EQ(ColumnNames(*derived), (QStringList{QStringLiteral("own"), QStringLiteral("shared")}));
    EXPECT_EQ(derived->sqlColumns[0].type, DatabaseSQLColumnTypeDouble);
    EXPECT_FALSE(derived->sqlColumns[0].isWritable());
    // String is Base1's type; Derived1's int would have given an integer column.
    EXPECT_EQ(derived->sqlColumns[1].type, DatabaseSQLColumnTypeString);
    // Nothing of DatabaseObject's own (sqlRowID, modified) and no plain property is a column.
    EXPECT_EQ(ColumnNames(*DatabaseObject::sqlTableOfClass(Base1::staticMetaObject)),
        QStringList{QStringLiteral("shared")});

    const DatabaseSQLTable columnless = DatabaseObject::sqlTableOfClass(Columnless::staticMetaObject);
    EXPECT_TRUE(columnless->sqlColumns.isEmpty());
    EXPECT_EQ(columnless->storageSize, 0u);
    EXPECT_TRUE(columnless->createStatement.isNull());
    // Goes through every slot, so a statement kind added later is covered too.
    for (int slot = 0; slot < kDatabaseSQLStatementSlotCount; ++slot) {
        EXPECT_FALSE(columnless->statement(static_cast<DatabaseSQLStatement>(slot))) << slot;
    }
}

TEST(DatabaseClassDiscovery, ClassesWithoutMappingLeaveTheRegistryEmpty)
{
    const auto registry = DatabaseDiscoverMappedClasses({&QObject::staticMetaObject, &DatabaseObject::staticMetaObject,
        &NotMapped::staticMetaObject, &DatabaseSchemaTable::staticMetaObject});
    EXPECT_TRUE(registry->isEmpty());
    EXPECT_TRUE(DatabaseDiscoverMappedClasses({})->isEmpty());

    // A registry of its own, built from a list: entered once per class, in list order.
    const auto own = DatabaseDiscoverMappedClasses(
        {&Ordered::staticMetaObject, &Columnless::staticMetaObject, &Ordered::staticMetaObject});
    // Three list items give two tables, because the second Ordered is dropped.
    ASSERT_EQ(own->count(), 2);
    EXPECT_EQ(own->definitions()[0]->objectClass, &Ordered::staticMetaObject);
    EXPECT_EQ(own->definitions()[1]->objectClass, &Columnless::staticMetaObject);
    // The same class has a different table object in each registry, so tables from the two must
    // not be compared by pointer.
    EXPECT_NE(own->definitionForClass(Ordered::staticMetaObject),
        DatabaseSQLTableRegistry::shared().definitionForClass(Ordered::staticMetaObject));
}

TEST(DatabaseClassDiscovery, AClassInsideANamespaceIsNamedWithoutIt)
{
    const auto registry = DatabaseDiscoverMappedClasses({&gallery::Print::staticMetaObject});
    const DatabaseSQLTable table = registry->definitionForClass(gallery::Print::staticMetaObject);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, QStringLiteral("Print"));
    EXPECT_EQ(table->fetchStatement, QStringLiteral("SELECT Print.* FROM Print"));
    EXPECT_EQ(table->createStatement,
        QByteArray("CREATE TABLE Print (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, copies INTEGER)"));
}

TEST(DatabaseClassDiscovery, AClassWhoseNamesAreRefusedIsNotMappedWhenTheProcessGoesOn)
{
    // Must stay a named local: the raised threshold has to last through the discovery below, so
    // that a refusal leaves the class out instead of ending the process.
    const LogThreshold aboveAbort(kDatabaseAboveAbort);
    const auto registry = DatabaseDiscoverMappedClasses(
        {&HostileName::staticMetaObject, &HostileIndex::staticMetaObject, &Ordered::staticMetaObject});
    EXPECT_FALSE(registry->definitionForClass(HostileName::staticMetaObject));
    EXPECT_FALSE(registry->definitionForClass(HostileIndex::staticMetaObject));
    EXPECT_TRUE(registry->definitionForClass(Ordered::staticMetaObject)) << "the other classes are mapped";
    EXPECT_EQ(registry->count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseClassDiscoveryChild, DISABLED_Refusal)
{
    // The disabled prefix keeps this test out of ordinary runs. An unset or misspelt case matches
    // no branch and falls through to the closing line, which makes the parent's checks fail.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    if (which == QStringLiteral("bool property")) {
        DatabaseDiscoverMappedClasses({&BoolProperty::staticMetaObject});
    } else if (which == QStringLiteral("list property")) {
        DatabaseDiscoverMappedClasses({&ListProperty::staticMetaObject});
    } else if (which == QStringLiteral("not entered")) {
        DatabaseDiscoverMappedClasses({&Unentered::staticMetaObject});
    } else if (which == QStringLiteral("unknown mapped name")) {
        DatabaseDiscoverMappedClasses({&StrangeName::staticMetaObject});
    }
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseClassDiscoveryAbort, BrokenMappingsEndTheProcess)
{
    // The test name must be given in full, with its DISABLED_ prefix, and each case string must
    // match one compared in the child. Unsupported property types end with one message, a missing
    // entry or an unknown property name with the other.
    ExpectDatabaseAborts("DatabaseClassDiscoveryChild.DISABLED_Refusal",
        {
            {"bool property", "<INTERNAL INCONSISTENCY>"},
            {"list property", "<INTERNAL INCONSISTENCY>"},
            {"not entered", "<CONDITION FAILED>"},
            {"unknown mapped name", "<CONDITION FAILED>"},
        });
}

#include "DatabaseClassDiscoveryTest.moc"
