/*
 * Compares the connection operations that take a class and a property name with those that take a
 * table and a column, on a small database of shelves and books. Shelf and Book are mapped and
 * Paperback is not; the fixture builds a fresh file and fills it before each test. One test
 * compares results, and another makes refused calls under a raised log threshold and expects empty
 * answers. The last one starts a child process for each misuse and expects it to end there. The
 * child picks its misuse by a name from the environment, so the names in both places must match.
 */
#include "DatabaseAbortCases.h"
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseTestFixtures.h"

#include <gtest/gtest.h>

#include <functional>

// A row of the referenced side: a book's shelf property holds the row ID of one of these.
class Shelf : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Shelf, DatabaseObject)
    DATABASE_PROPERTY(QString, label, setLabel)
};

// Its shelf property is stored in the column shelf_id.
class Book : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Book, DatabaseObject)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(int, pages, setPages)
    DATABASE_PROPERTY(int, shelf, setShelf)
};

// Makes one property differ from its column, one unique and one a reference, so that a lookup by
// the wrong name or a skipped option check shows up in a test.
class BookHooks : public DatabaseObjectHooks {
public:
    // Properties other than shelf keep their own name as the column name.
    QString sqlColumnNameForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("shelf") ? QStringLiteral("shelf_id") : property;
    }
    // Only title may be used with the unique-property operations; pages and shelf give 0 here and
    // serve as the plain properties those operations must refuse.
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("title") ? uint64_t(DatabaseSQLColumnOptionUnique) : 0;
    }
    // An empty string means the property refers to no table; shelf is the one that does.
    QString sqlForeignKeyForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("shelf") ? QStringLiteral("Shelf") : QString();
    }
};

// Derived from a mapped class but not mapped itself: the class operations do not try its base.
class Paperback : public Book {
    Q_OBJECT
    DATABASE_OBJECT(Paperback, Book)
};

// Leaves a class unmapped by giving it an empty table name, although it is registered like the
// others.
class UnmappedHooks : public DatabaseObjectHooks {
public:
    QString sqlTableName(const QMetaObject&) const override { return QString(); }
};

namespace {
// The entries below keep the addresses of these two objects, so they need static storage and stand
// before the entries that use them.
const BookHooks kBookHooks;
const UnmappedHooks kUnmappedHooks;
}

DATABASE_OBJECT_ENTRY(Shelf);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Book, &kBookHooks);
// Paperback inherits title, pages and shelf from Book, so an operation that fell back to the base
// class would find real rows and fail the refusal tests.
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Paperback, &kUnmappedHooks);

namespace {

// Holds a new database for each test. The tests rely on the row IDs that follow from the insertion
// order, so a change to the data below means a change to the expected numbers.
class DatabaseClassOperationsTest : public ::testing::Test {
protected:
    // Shelves go in before books because the books name them by row ID. A failed ASSERT here keeps
    // the test body from running on a half-filled database.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_connection = DatabaseOpenWithTables(m_folder.filePath(QStringLiteral("books.db")),
            {DatabaseObject::sqlTableOfClass(Shelf::staticMetaObject),
                DatabaseObject::sqlTableOfClass(Book::staticMetaObject)});
        ASSERT_TRUE(m_connection);
        // On the empty table fiction gets row ID 1 and poetry row ID 2, the values used in the
        // shelf field below.
        for (const char* label : {"fiction", "poetry"}) {
            auto shelf = Shelf::init();
            shelf->setLabel(QString::fromUtf8(label));
            ASSERT_TRUE(m_connection->insertObject(shelf.get()));
        }
        // Row IDs follow this order: Emma 1, Odes 2, Ulysses 3, Ariel 4. Two books have 80 pages
        // and each shelf has two books, so matches on a plain property return more than one row.
        const struct {
            const char* title;
            int pages;
            int shelf;
        } books[] = {{"Emma", 400, 1}, {"Odes", 80, 2}, {"Ulysses", 700, 1}, {"Ariel", 80, 2}};
        for (const auto& entry : books) {
            auto book = Book::init();
            book->setTitle(QString::fromUtf8(entry.title));
            book->setPages(entry.pages);
            book->setShelf(entry.shelf);
            ASSERT_TRUE(m_connection->insertObject(book.get()));
        }
    }

    // Looks the column up by property name, so column("shelf") gives the definition of shelf_id.
    // The property must be one that Book maps, because the result of the lookup is dereferenced.
    static const DatabaseSQLColumnDefinition& column(const char* property)
    {
        return *DatabaseObject::sqlColumnForProperty(Book::staticMetaObject, QString::fromUtf8(property));
    }

    // Declared before the connection and therefore destroyed after it: the connection is released
    // before the folder with its file is removed.
    QTemporaryDir m_folder;
    std::shared_ptr<DatabaseConnection> m_connection;
};

// Reduces a fetch to its row IDs in the order returned, so that two fetches can be compared, order
// included.
QList<int> RowIDs(const std::optional<DatabaseObjectList>& objects)
{
    // A failed fetch becomes {-1}, which differs from the empty list of a fetch that found
    // nothing.
    if (!objects) {
        return {-1};
    }
    QList<int> ids;
    for (const DatabaseObjectRef& object : *objects) {
        ids.append(object->sqlRowID());
    }
    return ids;
}

} // namespace

// Runs each operation in its class form and, for the lists, in its table form too. The reads come
// first, since the deletions at the end use up the data.
TEST_F(DatabaseClassOperationsTest, EachGivesWhatItsTableOperationGives)
{
    DatabaseConnection& c = *m_connection;
    const QMetaObject& book = Book::staticMetaObject;
    const QMetaObject& shelf = Shelf::staticMetaObject;
    const DatabaseSQLTable books = DatabaseObject::sqlTableOfClass(book);
    const DatabaseSQLTable shelves = DatabaseObject::sqlTableOfClass(shelf);
    const QVariant emma(QStringLiteral("Emma"));
    const QVariant nobody(QStringLiteral("Nobody"));
    // 80 and 700 match Odes, Ulysses and Ariel; the extra clause shelf_id = 2 then leaves Odes and
    // Ariel. That clause is raw SQL and so names the column, not the property.
    const QVariantList pages{QVariant(80), QVariant(700)};

    // Both fetches of an entry run while the array is built, before the first comparison. The last
    // entry has no table fetch: its expected list is written out as empty, which a failed fetch
    // with its {-1} would not equal.
    const struct {
        const char* name;
        QList<int> byClass;
        QList<int> byTable;
    } lists[] = {
        {"property value",
            RowIDs(c.fetchObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("pages"), QVariant(80))),
            RowIDs(c.fetchObjectsInSQLTableWithSQLColumnMatchingValue(books, column("pages"), QVariant(80)))},
        {"property by its own name, not its column's",
            RowIDs(c.fetchObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("shelf"), QVariant(1))),
            RowIDs(c.fetchObjectsInSQLTableWithSQLColumnMatchingValue(books, column("shelf"), QVariant(1)))},
        {"property values",
            RowIDs(c.fetchObjectsOfClassWithPropertyMatchingValues(book, QStringLiteral("pages"), pages,
                QStringLiteral("shelf_id = 2"), 1)),
            RowIDs(c.fetchObjectsInSQLTableWithSQLColumnMatchingValues(books, column("pages"), pages,
                QStringLiteral("shelf_id = 2"), 1))},
        {"where clause", RowIDs(c.fetchObjectsOfClassWithSQLWhereClause(book, QStringLiteral("pages > 100"), 0)),
            RowIDs(c.fetchObjectsInSQLTableWithSQLWhereClause(books, QStringLiteral("pages > 100"), 0))},
        {"join on a property of the joined class",
            RowIDs(c.fetchObjectsOfClassJoiningObjectsOfClass(shelf, book, QStringLiteral("shelf"), QString(), 0)),
            RowIDs(c.fetchObjectsInSQLTableJoiningSQLTable(shelves, books, column("shelf"), QString(), 0))},
        {"SQL tail", RowIDs(c.fetchObjectsOfClassWithSQL(book, QStringLiteral("ORDER BY title"))),
            RowIDs(c.fetchObjectsInSQLTableWithSQL(books, QStringLiteral("ORDER BY title")))},
        {"all", RowIDs(c.fetchAllObjectsOfClass(book)), RowIDs(c.fetchAllObjectsInSQLTable(books))},
        {"none", RowIDs(c.fetchObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("title"), nobody)), {}},
    };
    for (const auto& entry : lists) {
        EXPECT_EQ(entry.byClass, entry.byTable) << entry.name;
    }
    // Equal lists could also come from two fetches that failed alike, so two entries are checked
    // against fixed row IDs. The indexes count positions in the array: 0 is the match on 80 pages
    // and 5 is the SQL tail, so a new entry belongs after them.
    EXPECT_EQ(lists[0].byClass, (QList<int>{2, 4}));
    // Sorted by title: Ariel 4, Emma 1, Odes 2, Ulysses 3.
    EXPECT_EQ(lists[5].byClass, (QList<int>{4, 1, 2, 3}));

    EXPECT_TRUE(c.hasObjectOfClassWithSQLRowID(book, 3));
    // No book has row ID 9, as only four were inserted.
    EXPECT_FALSE(c.hasObjectOfClassWithSQLRowID(book, 9));
    auto third = c.fetchObjectOfClassWithSQLRowID(book, 3);
    ASSERT_TRUE(third);
    // The object must be of exactly the class asked for; the static_cast that follows depends on
    // it.
    EXPECT_EQ(third->metaObject(), &book);
    EXPECT_EQ(static_cast<Book*>(third.get())->title(), QStringLiteral("Ulysses"));
    EXPECT_FALSE(c.fetchObjectOfClassWithSQLRowID(book, 9));
    // The answer is a number, 1 for a match and 0 for none. A refused call gives 0 as well, as the
    // next test shows.
    EXPECT_EQ(c.hasObjectOfClassWithUniqueProperty(book, QStringLiteral("title"), emma), 1);
    EXPECT_EQ(c.hasObjectOfClassWithUniqueProperty(book, QStringLiteral("title"), nobody), 0);
    EXPECT_EQ(c.fetchObjectOfClassWithUniqueProperty(book, QStringLiteral("title"), emma)->sqlRowID(), 1);
    EXPECT_FALSE(c.fetchObjectOfClassWithUniqueProperty(book, QStringLiteral("title"), nobody));
    EXPECT_EQ(c.countObjectsOfClass(book), 4u);
    EXPECT_EQ(c.countObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("shelf"), QVariant(2)), 2u);

    // Each deletion leaves work for the next: row ID 4 removes Ariel, 80 pages then removes Odes,
    // and the clause removes Emma. Ulysses, row ID 3, is what remains for the check.
    EXPECT_TRUE(c.deleteObjectOfClassWithSQLRowID(book, 4));
    EXPECT_TRUE(c.deleteObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("pages"), QVariant(80)));
    EXPECT_TRUE(c.deleteObjectsOfClassWithSQLWhereClause(book, QStringLiteral("title = 'Emma'")));
    EXPECT_EQ(RowIDs(c.fetchAllObjectsOfClass(book)), QList<int>{3});
    EXPECT_TRUE(c.deleteAllObjectsOfClass(book));
    EXPECT_EQ(c.countObjectsOfClass(book), 0u);
}

// Checks what refused calls return when they don't end the process: false, no object, no list or a
// count of 0, and no change to the table.
TEST_F(DatabaseClassOperationsTest, RefusalsStopTheirOperationWhenTheProcessGoesOn)
{
    DatabaseConnection& c = *m_connection;
    const QMetaObject& book = Book::staticMetaObject;
    const QString pages = QStringLiteral("pages");
    const QString title = QStringLiteral("title");
    // Differs from the mapped title only in its first letter, so it also shows that property names
    // are compared with regard to case.
    const QString unknown = QStringLiteral("Title");
    const QVariant eighty(80);
    {
        // While this threshold is in force a refused call returns to its caller. It is confined to
        // this block; without it the same kinds of misuse end the process, as the child test below
        // relies on.
        LogThreshold aboveAbort(kDatabaseAboveAbort);
        // A class that is not mapped, in the role of each class argument.
        for (const QMetaObject* unmapped : {&DatabaseObject::staticMetaObject, &Paperback::staticMetaObject}) {
            const QMetaObject& u = *unmapped;
            // Book has a row with ID 1 and one titled Emma, so a true answer for Paperback would
            // mean its base class had been searched.
            EXPECT_FALSE(c.hasObjectOfClassWithSQLRowID(u, 1));
            EXPECT_FALSE(c.fetchObjectOfClassWithSQLRowID(u, 1));
            EXPECT_EQ(c.hasObjectOfClassWithUniqueProperty(u, title, QStringLiteral("Emma")), 0);
            EXPECT_FALSE(c.fetchObjectOfClassWithUniqueProperty(u, title, QStringLiteral("Emma")));
            // A refused fetch gives no list at all, which is different from an empty list for no
            // match.
            EXPECT_FALSE(c.fetchObjectsOfClassWithPropertyMatchingValue(u, pages, eighty));
            EXPECT_FALSE(c.fetchObjectsOfClassWithPropertyMatchingValues(u, pages, {eighty}, QString(), 0));
            EXPECT_FALSE(c.fetchObjectsOfClassWithSQLWhereClause(u, QStringLiteral("1"), 0));
            EXPECT_FALSE(c.fetchObjectsOfClassJoiningObjectsOfClass(u, book, QStringLiteral("shelf"), QString(), 0));
            // The same join with the roles exchanged: the unmapped class is refused as the joined
            // class too, not only as the one fetched.
            EXPECT_FALSE(c.fetchObjectsOfClassJoiningObjectsOfClass(book, u, QStringLiteral("shelf"), QString(), 0));
            EXPECT_FALSE(c.fetchObjectsOfClassWithSQL(u, QStringLiteral("")));
            EXPECT_EQ(c.countObjectsOfClass(u), 0u);
            EXPECT_EQ(c.countObjectsOfClassWithPropertyMatchingValue(u, pages, eighty), 0u);
            EXPECT_FALSE(c.fetchAllObjectsOfClass(u));
            EXPECT_FALSE(c.deleteAllObjectsOfClass(u));
            EXPECT_FALSE(c.deleteObjectOfClassWithSQLRowID(u, 1));
            EXPECT_FALSE(c.deleteObjectsOfClassWithPropertyMatchingValue(u, pages, eighty));
            // The clause 1 holds for every row, so a deletion that got through to Book's table
            // would empty it and show in the final count.
            EXPECT_FALSE(c.deleteObjectsOfClassWithSQLWhereClause(u, QStringLiteral("1")));
        }
        // A property the class does not map, and one without the unique option.
        EXPECT_FALSE(c.fetchObjectsOfClassWithPropertyMatchingValue(book, unknown, QStringLiteral("Emma")));
        // An empty list of values does not excuse the unknown property; the call is still refused
        // rather than answered with an empty list.
        EXPECT_FALSE(c.fetchObjectsOfClassWithPropertyMatchingValues(book, unknown, {}, QString(), 0));
        // The property is looked up in the joined class, here Book.
        EXPECT_FALSE(c.fetchObjectsOfClassJoiningObjectsOfClass(Shelf::staticMetaObject, book, unknown, QString(), 0));
        EXPECT_EQ(c.countObjectsOfClassWithPropertyMatchingValue(book, unknown, QVariant()), 0u);
        EXPECT_FALSE(c.deleteObjectsOfClassWithPropertyMatchingValue(book, unknown, QVariant()));
        EXPECT_EQ(c.hasObjectOfClassWithUniqueProperty(book, unknown, QStringLiteral("Emma")), 0);
        // pages is mapped but lacks the unique option, so these two calls are refused for the
        // option and not for the name.
        EXPECT_EQ(c.hasObjectOfClassWithUniqueProperty(book, pages, eighty), 0);
        EXPECT_FALSE(c.fetchObjectOfClassWithUniqueProperty(book, pages, eighty));
    }
    EXPECT_EQ(c.countObjectsOfClass(book), 4u) << "nothing was deleted";
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseClassOperationsChild, DISABLED_Refusal)
{
    // Selects the single misuse this process commits. The DISABLED_ prefix keeps the test out of
    // ordinary runs, where the variable would not be set.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    // No tables are created, because each call below is to be refused for its class or property
    // argument.
    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    const QMetaObject& book = Book::staticMetaObject;
    const QVariant value(1);
    if (which == QStringLiteral("unmapped class")) {
        connection->countObjectsOfClass(DatabaseObject::staticMetaObject);
    } else if (which == QStringLiteral("an unmapped class derived from a mapped one")) {
        connection->fetchAllObjectsOfClass(Paperback::staticMetaObject);
    } else if (which == QStringLiteral("unknown property")) {
        connection->countObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("author"), value);
    } else if (which == QStringLiteral("property in another case")) {
        connection->fetchObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("Pages"), value);
    } else if (which == QStringLiteral("column name for a property")) {
        // shelf_id is the column; the property is called shelf, and only that name is accepted.
        connection->deleteObjectsOfClassWithPropertyMatchingValue(book, QStringLiteral("shelf_id"), value);
    } else if (which == QStringLiteral("unique operation on a plain property")) {
        connection->fetchObjectOfClassWithUniqueProperty(book, QStringLiteral("pages"), value);
    } else if (which == QStringLiteral("unique test on a plain property")) {
        connection->hasObjectOfClassWithUniqueProperty(book, QStringLiteral("shelf"), value);
    } else if (which == QStringLiteral("join property of the first class")) {
        // Book is the class fetched and Shelf the one joined. The property is sought in Shelf,
        // which has only label, so Book's own shelf does not count.
        connection->fetchObjectsOfClassJoiningObjectsOfClass(book, Shelf::staticMetaObject, QStringLiteral("shelf"),
            QString(), 0);
    } else if (which == QStringLiteral("unmapped joined class")) {
        // Paperback inherits a shelf property, so the refusal comes from the class not being
        // mapped and not from the name.
        connection->fetchObjectsOfClassJoiningObjectsOfClass(Shelf::staticMetaObject, Paperback::staticMetaObject,
            QStringLiteral("shelf"), QString(), 0);
    }
    // Logged only if the chosen call returned, or if the name matched none of the branches.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

// Pairs each case name with text expected from its child. A case added here needs a branch of the
// same name in the child test.
TEST(DatabaseClassOperationsAbort, MisusesEndTheProcess)
{
    ExpectDatabaseAborts("DatabaseClassOperationsChild.DISABLED_Refusal",
        {
            {"unmapped class", "<CONDITION FAILED>"},
            {"an unmapped class derived from a mapped one", "<CONDITION FAILED>"},
            {"unknown property", "<CONDITION FAILED>"},
            {"property in another case", "<CONDITION FAILED>"},
            {"column name for a property", "<CONDITION FAILED>"},
            {"unique operation on a plain property", "<CONDITION FAILED>"},
            {"unique test on a plain property", "<CONDITION FAILED>"},
            {"join property of the first class", "<CONDITION FAILED>"},
            {"unmapped joined class", "<CONDITION FAILED>"},
        });
}

#include "DatabaseClassOperationsTest.moc"
