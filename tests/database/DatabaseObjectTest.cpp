/*
 * Checks how mapped objects store, compare, convert and print their property values, and how they
 * refuse misuse. The classes declare properties through macros, and the entries after them tie
 * each class to a table definition that accessors search for their columns. Most tests drive an
 * object through its setters and then look at three things: the value read back, the modified
 * flag, and sometimes the address of the stored text. Refusals are tested in two ways: with the
 * log threshold raised, so the calls return, or in a child process that is expected to end.
 */
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseTestFixtures.h"
#include "Logging.h"
#include "DatabaseAbortCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>

#include <unicode/locid.h>

#include <clocale>

#include <cmath>
#include <functional>
#include <limits>

// One mapped property of every type, and a read-only one.
class Sample : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Sample, DatabaseObject)
    DATABASE_PROPERTY(int, count, setCount)
    DATABASE_PROPERTY(double, ratio, setRatio)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(QUrl, link, setLink)
    DATABASE_PROPERTY(DatabaseDate, when, setWhen)
    DATABASE_PROPERTY(QByteArray, blob, setBlob)
    DATABASE_READONLY_PROPERTY(int, fixed)
};

// Mapped as a table of its own, with the base class's properties.
class DerivedSample : public Sample {
    Q_OBJECT
    DATABASE_OBJECT(DerivedSample, Sample)
};

// Supplies a table that shares no column with Sample or Kinds, so its definition can stand for the
// wrong one in the refusal tests.
class Other : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Other, DatabaseObject)
    DATABASE_PROPERTY(int, x, setX)
};

// One property of each kind of slot, in a table that can be stored.
class Kinds : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Kinds, DatabaseObject)
    DATABASE_PROPERTY(int, count, setCount)
    DATABASE_PROPERTY(double, ratio, setRatio)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(QByteArray, blob, setBlob)
};

// Mapped without a single dynamic property.
class Bare : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Bare, DatabaseObject)
};

// Registered with hooks that give it a null table name, which makes its init one of the refusals
// tested in a child process.
class Unmapped : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Unmapped, DatabaseObject)
};

// Overrides the table name alone; the null string returned for whatever class is asked about marks
// that class as having no table.
class UnmappedHooks : public DatabaseObjectHooks {
public:
    QString sqlTableName(const QMetaObject&) const override { return QString(); }
};

namespace {
// Has static storage, so the address handed to the entry for Unmapped holds for the whole run.
const UnmappedHooks kUnmappedHooks;
}

// DerivedSample has an entry besides its base's, in keeping with the separate table the tests
// expect of it.
DATABASE_OBJECT_ENTRY(Sample);
DATABASE_OBJECT_ENTRY(DerivedSample);
DATABASE_OBJECT_ENTRY(Other);
DATABASE_OBJECT_ENTRY(Kinds);
DATABASE_OBJECT_ENTRY(Bare);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Unmapped, &kUnmappedHooks);

namespace {

// Looks in Sample's definition, and the result is dereferenced unchecked, so the name must be
// spelled exactly like one of Sample's mapped properties. Columns of Kinds need the lookup local
// to the test that uses them.
const DatabaseSQLColumnDefinition& Column(const char* property)
{
    return *DatabaseObject::sqlColumnForProperty(Sample::staticMetaObject, QString::fromUtf8(property));
}

// Where a stored text's characters are: tells a kept object from a fresh copy.
const QChar* StoredCharacters(const Sample& sample)
{
    // The variant and string here are temporaries that share the stored characters, so the pointer
    // outlives them only while the object keeps that text. Callers compare it as an address and
    // don't read through it.
    return sample.objectForSQLColumn(Column("title")).toString().constData();
}

} // namespace

// Unset numbers read as zero, while unset texts, URLs, dates and bytes read as nil, whichever way
// they are fetched.
TEST(DatabaseObject, ANewObjectHoldsZerosAndNoValues)
{
    auto sample = Sample::init();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sqlTable(), DatabaseObject::sqlTableOfClass(Sample::staticMetaObject));
    EXPECT_EQ(sample->sqlRowID(), 0);
    EXPECT_FALSE(sample->wasModified());
    EXPECT_EQ(sample->count(), 0);
    EXPECT_EQ(sample->ratio(), 0.0);
    EXPECT_TRUE(sample->title().isNull());
    EXPECT_TRUE(sample->link().isEmpty());
    EXPECT_TRUE(sample->when().isNull());
    EXPECT_TRUE(sample->blob().isNull());
    EXPECT_EQ(sample->fixed(), 0);

    // Number slots have no nil state: by name they give a typed zero, where the object kinds below
    // give an invalid variant.
    const QVariant count = sample->valueForProperty(QStringLiteral("count"));
    EXPECT_EQ(count.typeId(), QMetaType::Int);
    EXPECT_EQ(count.toInt(), 0);
    EXPECT_EQ(sample->valueForProperty(QStringLiteral("ratio")).typeId(), QMetaType::Double);
    for (const char* property : {"title", "link", "when", "blob"}) {
        EXPECT_FALSE(sample->valueForProperty(QString::fromUtf8(property)).isValid()) << property;
    }
}

// Each case prepares an object, clears the flag, makes one change and compares the flag with the
// expected one. Setting an equal value must leave both the flag and the stored text alone; null
// and empty count as different values.
TEST(DatabaseObject, ChangeRules)
{
    // NaN compares unequal to itself, so storing it over NaN counts as a change, unlike 0.5 over
    // 0.5.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(Sample&)> before; // then the flag is cleared
        std::function<void(Sample&)> change;
        bool modified;
        // May be nullptr, which makes an empty function; the loop tests for that before calling
        // it.
        std::function<void(const Sample&)> check;
    } cases[] = {
        {"equal int", [](Sample& s) { s.setCount(7); }, [](Sample& s) { s.setCount(7); }, false,
            [](const Sample& s) { EXPECT_EQ(s.count(), 7); }},
        {"other int", [](Sample& s) { s.setCount(7); }, [](Sample& s) { s.setCount(8); }, true,
            [](const Sample& s) { EXPECT_EQ(s.count(), 8); }},
        {"zero int on a new object", [](Sample&) {}, [](Sample& s) { s.setCount(0); }, false, nullptr},
        {"equal double", [](Sample& s) { s.setRatio(0.5); }, [](Sample& s) { s.setRatio(0.5); }, false, nullptr},
        {"NaN over NaN", [nan](Sample& s) { s.setRatio(nan); }, [nan](Sample& s) { s.setRatio(nan); }, true,
            [](const Sample& s) { EXPECT_TRUE(std::isnan(s.ratio())); }},
        {"equal text", [](Sample& s) { s.setTitle(QStringLiteral("abc")); },
            [](Sample& s) { s.setTitle(QString::fromUtf8("abc")); }, false, nullptr},
        {"nil over nil", [](Sample&) {}, [](Sample& s) { s.setTitle(QString()); }, false, nullptr},
        {"nil over a text", [](Sample& s) { s.setTitle(QStringLiteral("abc")); },
            [](Sample& s) { s.setTitle(QString()); }, true,
            [](const Sample& s) { EXPECT_FALSE(s.objectForSQLColumn(Column("title")).isValid()); }},
        {"empty text over nil", [](Sample&) {}, [](Sample& s) { s.setTitle(QStringLiteral("")); }, true,
            [](const Sample& s) {
                // Both checks are needed, since a null QString is also empty: isEmpty alone would
                // pass if the empty text had been stored as nil.
                EXPECT_FALSE(s.title().isNull());
                EXPECT_TRUE(s.title().isEmpty());
            }},
        {"nil over an empty text", [](Sample& s) { s.setTitle(QStringLiteral("")); },
            [](Sample& s) { s.setTitle(QString()); }, true, [](const Sample& s) { EXPECT_TRUE(s.title().isNull()); }},
        {"empty bytes over nil", [](Sample&) {}, [](Sample& s) { s.setBlob(QByteArray("")); }, true,
            [](const Sample& s) { EXPECT_FALSE(s.blob().isNull()); }},
        {"equal URL", [](Sample& s) { s.setLink(QUrl(QStringLiteral("http://a/b"))); },
            [](Sample& s) { s.setLink(QUrl(QStringLiteral("http://a/b"))); }, false, nullptr},
        {"equal date", [](Sample& s) { s.setWhen(DatabaseDate(10.25)); }, [](Sample& s) { s.setWhen(DatabaseDate(10.25)); },
            false, nullptr},
        {"other date", [](Sample& s) { s.setWhen(DatabaseDate(10.25)); }, [](Sample& s) { s.setWhen(DatabaseDate(-3.0)); },
            true, [](const Sample& s) { EXPECT_EQ(s.when().timeIntervalSinceReferenceDate(), -3.0); }},
        {"equal bytes", [](Sample& s) { s.setBlob(QByteArray("\x00\x01", 2)); },
            [](Sample& s) { s.setBlob(QByteArray("\x00\x01", 2)); }, false, nullptr},
    };
    // A fresh object per case keeps one case's values and flag from deciding the next.
    for (const auto& testCase : cases) {
        auto sample = Sample::init();
        testCase.before(*sample);
        // Without this the preparation would leave the flag set, and setters on a modified object
        // store without comparing, so the cases expecting false would fail.
        sample->clearModified();
        // Taken after the preparation, so it addresses the text that the change may or may not
        // replace.
        const QChar* before = StoredCharacters(*sample);
        testCase.change(*sample);
        EXPECT_EQ(sample->wasModified(), testCase.modified) << testCase.name;
        // In the "equal text" case the new string has its own buffer, so an unchanged address
        // shows that the setter returned without storing, which comparing the contents could not
        // show.
        if (!testCase.modified && before) {
            EXPECT_EQ(StoredCharacters(*sample), before) << testCase.name << ": the stored text stays";
        }
        if (testCase.check) {
            testCase.check(*sample);
        }
    }
}

// The first setTitle raises the flag and nothing clears it, so the second one replaces the text
// although the contents match.
TEST(DatabaseObject, AModifiedObjectStoresEveryValueWithoutComparing)
{
    auto sample = Sample::init();
    sample->setTitle(QStringLiteral("abc"));
    const QChar* first = StoredCharacters(*sample);
    const QString equal = QString::fromUtf8("abc");
    // If both strings shared one buffer, the address check below would pass even when nothing had
    // been stored.
    ASSERT_NE(equal.constData(), first);
    sample->setTitle(equal);
    // Copying a QString shares its characters until one side is changed, so the stored copy has
    // the address of the string passed in.
    EXPECT_EQ(StoredCharacters(*sample), equal.constData()) << "a fresh copy of the new value";
    EXPECT_TRUE(sample->wasModified());

    // A copy, not the caller's object: changing the caller's text leaves the stored one.
    QString mutableText = QStringLiteral("xyz");
    sample->setTitle(mutableText);
    // Writing through the index detaches the caller's string from the shared characters, which
    // leaves the stored "xyz" as it was.
    mutableText[0] = QLatin1Char('!');
    EXPECT_EQ(sample->title(), QStringLiteral("xyz"));

    sample->clearModified();
    EXPECT_FALSE(sample->wasModified());
}

// Compares with exact equality, not a tolerance, so a date rounded to whole or thousandth seconds
// on its way through storage would fail. The last value, 0.0, must also come back as a time and
// not as nil.
TEST(DatabaseObject, DatesKeepTheirWholeTime)
{
    auto sample = Sample::init();
    const double times[] = {1234.5678901234567, -978307200.000001, 1e15 + 0.5, 0.0};
    for (const double time : times) {
        sample->setWhen(DatabaseDate(time));
        EXPECT_EQ(sample->when().timeIntervalSinceReferenceDate(), time);
    }
    // Times count seconds from the start of 2001 in UTC: 0.0 prints that instant and -1.0 the
    // second before it. A date without a value prints "(null)", not the reference day.
    EXPECT_EQ(DatabaseDate(0.0).description(), QStringLiteral("2001-01-01 00:00:00 +0000"));
    EXPECT_EQ(DatabaseDate(-1.0).description(), QStringLiteral("2000-12-31 23:59:59 +0000"));
    EXPECT_EQ(DatabaseDate().description(), QStringLiteral("(null)"));
}

// Setting by name converts between number types, where the typed setters refuse the wrong kind. A
// double loses its fraction toward zero, so 3.9 gives 3 and -3.9 gives -3; 4294967297 is 2^32 + 1
// and keeps its low 32 bits, giving 1.
TEST(DatabaseObject, ValuesByPropertyName)
{
    auto sample = Sample::init();
    const struct {
        const char* property;
        QVariant value;
        QVariant stored;
    } cases[] = {
        {"count", QVariant(5), QVariant(5)},
        {"count", QVariant(qint64(4294967297LL)), QVariant(1)},
        {"count", QVariant(3.9), QVariant(3)},
        {"count", QVariant(-3.9), QVariant(-3)},
        {"count", QVariant(), QVariant(0)},
        {"ratio", QVariant(7), QVariant(7.0)},
        {"ratio", QVariant(0.25), QVariant(0.25)},
        {"ratio", QVariant(), QVariant(0.0)},
        {"title", QVariant(QStringLiteral("t")), QVariant(QStringLiteral("t"))},
        {"title", QVariant(), QVariant()},
        {"link", QVariant(QUrl(QStringLiteral("file:///a"))), QVariant(QUrl(QStringLiteral("file:///a")))},
        {"when", QVariant::fromValue(DatabaseDate(2.5)), QVariant::fromValue(DatabaseDate(2.5))},
        {"blob", QVariant(QByteArray("b")), QVariant(QByteArray("b"))},
        {"blob", QVariant(QByteArray()), QVariant()},
        // Read-only properties are set by name like the others.
        {"fixed", QVariant(9), QVariant(9)},
    };
    // The cases share one object, so their order matters: the invalid variant for count follows a
    // stored -3 and has to bring it to 0, and the null blob has to clear the "b" set just before
    // it.
    for (const auto& testCase : cases) {
        const QString property = QString::fromUtf8(testCase.property);
        sample->setValueForProperty(testCase.value, property);
        const QVariant stored = sample->valueForProperty(property);
        // The type is checked apart from the value because QVariant compares numbers across types:
        // an int 7 would equal the expected 7.0.
        EXPECT_EQ(stored.typeId(), testCase.stored.typeId()) << testCase.property;
        EXPECT_EQ(stored, testCase.stored) << testCase.property;
    }
    EXPECT_EQ(sample->fixed(), 9);

    // The typed setters reach read-only columns too, under the same rules.
    sample->clearModified();
    // The column already holds 9 from the last case, so this write changes nothing and the flag
    // stays down; the 10 after it raises the flag.
    sample->setIntForSQLColumn(9, Column("fixed"));
    EXPECT_FALSE(sample->wasModified());
    sample->setIntForSQLColumn(10, Column("fixed"));
    EXPECT_TRUE(sample->wasModified());
    EXPECT_EQ(sample->intForSQLColumn(Column("fixed")), 10);
}

// Two objects are equal when their class and row ID match, even if they are separate instances
// that were not stored: both start with row ID 0 and so are equal from the outset.
TEST(DatabaseObject, EqualityAndHashFollowClassAndRowID)
{
    auto a = Sample::init();
    auto b = Sample::init();
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), 0u);
    EXPECT_EQ(b->hash(), 0u);
    EXPECT_FALSE(a->isEqual(nullptr));

    a->setSqlRowID(3);
    EXPECT_FALSE(a->isEqual(b.get()));
    b->setSqlRowID(3);
    b->setCount(99);
    EXPECT_TRUE(a->isEqual(b.get())) << "values are not compared";

    // Has the same row ID as a, but its class maps to another table, so the comparison must fail
    // from both sides.
    auto derived = DerivedSample::init();
    derived->setSqlRowID(3);
    EXPECT_FALSE(a->isEqual(derived.get()));
    EXPECT_FALSE(derived->isEqual(a.get()));

    // The hash is the row ID as an unsigned number, so -1 becomes a value with all bits set.
    a->setSqlRowID(-1);
    EXPECT_EQ(a->hash(), ~std::size_t(0));
}

TEST(DatabaseObject, ADerivedClassMapsItsBasesPropertiesInATableOfItsOwn)
{
    const DatabaseSQLTable table = DatabaseObject::sqlTableOfClass(DerivedSample::staticMetaObject);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, QStringLiteral("DerivedSample"));
    EXPECT_NE(table, DatabaseObject::sqlTableOfClass(Sample::staticMetaObject));
    QStringList names;
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        names.append(column.propertyName);
    }
    // Columns are ordered by property name, not by declaration: count is declared first but comes
    // after blob. The parameter numbers in the update statement follow this order.
    EXPECT_EQ(names,
        (QStringList{QStringLiteral("blob"), QStringLiteral("count"), QStringLiteral("fixed"), QStringLiteral("link"),
            QStringLiteral("ratio"), QStringLiteral("title"), QStringLiteral("when")}));
    auto derived = DerivedSample::init();
    derived->setTitle(QStringLiteral("inherited accessors search the object's own definition"));
    EXPECT_EQ(derived->valueForProperty(QStringLiteral("title")).toString(),
        QStringLiteral("inherited accessors search the object's own definition"));
}

// With no columns the definition's storage size is 0 and the object holds a null storage pointer,
// so code that reads slots can't assume there is a block.
TEST(DatabaseObject, AnObjectOfATableWithoutColumnsHasNoStorage)
{
    auto bare = Bare::init();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->_storage(), nullptr);
    EXPECT_EQ(bare->sqlTable()->storageSize, 0u);
}

// Bytes are shown by their length, nil as a marker, and a text's further lines are indented to
// stay inside the braces: "two\nlines" continues as "  lines".
TEST(DatabaseObject, DescriptionListsTheMappedValues)
{
    auto sample = Sample::init();
    sample->setCount(5);
    sample->setTitle(QStringLiteral("two\nlines"));
    sample->setBlob(QByteArray("abc"));
    sample->setSqlRowID(12);
    const QString description = sample->description();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<Sample 0x[0-9a-f]+>\n\\{\n")).match(description).hasMatch())
        << description.toStdString();
    // The leading newline and two spaces tie each expected text to the start of a line, so a match
    // inside another value doesn't count.
    for (const char* line : {"\n  blob = <DATA | 3 BYTES>", "\n  count = 5", "\n  fixed = 0", "\n  link = <NIL>",
             "\n  modified = 1", "\n  ratio = 0.000000", "\n  sqlRowID = 12", "\n  title = two\n  lines"}) {
        EXPECT_TRUE(description.contains(QString::fromUtf8(line))) << line << " in " << description.toStdString();
    }
}

TEST(DatabaseObject, DescriptionShowsADateByItsOwnText)
{
    auto sample = Sample::init();
    EXPECT_TRUE(sample->description().contains(QStringLiteral("\n  when = <NIL>")))
        << sample->description().toStdString();
    // One day and half a second after the reference instant; the text shows whole seconds, so the
    // half is dropped.
    sample->setWhen(DatabaseDate(86400.5));
    EXPECT_TRUE(sample->description().contains(QStringLiteral("\n  when = 2001-01-02 00:00:00 +0000")))
        << sample->description().toStdString();
}

// Reads and writes through an accessor of the wrong kind must leave the slots untouched. This is
// checked first on the object and then on the row it is stored as, which would also show a slot
// overwritten by its neighbour.
TEST(DatabaseObject, TypedAccessOfTheWrongKindIsRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const DatabaseSQLTable table = DatabaseObject::sqlTableOfClass(Kinds::staticMetaObject);
    auto connection = DatabaseOpenWithTables(folder.filePath(QStringLiteral("kinds.db")), {table});
    ASSERT_TRUE(connection);
    auto sample = Kinds::init();
    sample->setCount(7);
    sample->setRatio(0.5);
    sample->setTitle(QStringLiteral("kept"));
    sample->setBlob(QByteArray("b"));
    sample->clearModified();
    // The explicit return type makes this give the table's own entry; without it the lambda would
    // return a copy. An unmatched name yields the first column, so names must be spelled as
    // declared.
    const auto column = [&table](const char* property) -> const DatabaseSQLColumnDefinition& {
        for (const DatabaseSQLColumnDefinition& c : table->sqlColumns) {
            if (c.propertyName == QLatin1String(property)) {
                return c;
            }
        }
        return table->sqlColumns[0];
    };
    const DatabaseSQLColumnDefinition& other = DatabaseObject::sqlTableOfClass(Other::staticMetaObject)->sqlColumns[0];
    {
        // The refused calls have to return here so that the checks after them can run, hence the
        // raised threshold, whose guard object lives for this block only.
        LogThreshold aboveAbort(kDatabaseAboveAbort);
        sample->setObjectForSQLColumn(QVariant(5), column("count"));
        sample->setObjectForSQLColumn(QVariant(5.5), column("ratio"));
        sample->setIntForSQLColumn(3, column("title"));
        sample->setDoubleForSQLColumn(2.5, column("count"));
        sample->setDoubleForSQLColumn(2.5, column("blob"));
        // An int is refused for a double column even though the value would fit; the conversion of
        // 7 to 7.0 belongs to setting by name.
        sample->setIntForSQLColumn(3, column("ratio"));
        sample->setIntForSQLColumn(3, other); // a column of another definition
        EXPECT_FALSE(sample->wasModified());
        // Refused reads give an invalid variant or zero, not the stored 7 or "kept" seen through
        // another type.
        EXPECT_FALSE(sample->objectForSQLColumn(column("count")).isValid());
        EXPECT_EQ(sample->intForSQLColumn(column("title")), 0);
        EXPECT_EQ(sample->doubleForSQLColumn(column("count")), 0.0);
        EXPECT_EQ(sample->intForSQLColumn(other), 0);
    }
    EXPECT_EQ(sample->count(), 7);
    EXPECT_EQ(sample->ratio(), 0.5);
    EXPECT_EQ(sample->title(), QStringLiteral("kept"));
    EXPECT_EQ(sample->blob(), QByteArray("b"));
    ASSERT_TRUE(connection->insertObject(sample.get()));
    const QList<QVariantMap> rows
        = connection->executeRawSQLStatement(QStringLiteral("SELECT count, ratio, title, blob FROM Kinds")).value();
    ASSERT_EQ(rows.size(), 1);
    // Integers come back from a raw statement as 64-bit values, whatever the property's own type,
    // so the expected variant is a qint64.
    EXPECT_EQ(rows[0].value(QStringLiteral("count")), QVariant(qint64(7)));
    EXPECT_EQ(rows[0].value(QStringLiteral("ratio")), QVariant(0.5));
    EXPECT_EQ(rows[0].value(QStringLiteral("title")), QVariant(QStringLiteral("kept")));
    EXPECT_EQ(rows[0].value(QStringLiteral("blob")), QVariant(QByteArray("b")));
}

// German writes a decimal comma, so a number formatted by locale would read 1234,500000 or
// similar. Descriptions and SQL must keep the point and the plain digits.
TEST(DatabaseObject, SystemTextsIgnoreACommaDecimalLocale)
{
    // A default-constructed QLocale takes the current default, so this has to come before the
    // default is replaced.
    const QLocale saved;
    icu::Locale savedICU = icu::Locale::getDefault();
    UErrorCode error = U_ZERO_ERROR;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    icu::Locale::setDefault(icu::Locale("de_DE"), error);
    // If the system lacks this locale the call fails and changes nothing; the Qt and ICU defaults
    // are still German, so the test goes on.
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // where the system has it

    auto sample = Sample::init();
    sample->setRatio(1234.5);
    sample->setWhen(DatabaseDate(86400.5));
    const QString description = sample->description();
    EXPECT_TRUE(description.contains(QStringLiteral("\n  ratio = 1234.500000"))) << description.toStdString();
    EXPECT_EQ(sample->when().description(), QStringLiteral("2001-01-02 00:00:00 +0000"));
    // Parameter 1 is the row ID and the columns take 2 onward in name order. The read-only column
    // fixed would be ?4: it keeps its number but is left out of the update, hence the step from ?3
    // to ?5.
    EXPECT_EQ(QByteArray(sample->sqlTable()->statement(DatabaseSQLStatementUpdate)),
        QByteArray("UPDATE Sample SET blob=?2, count=?3, link=?5, ratio=?6, title=?7, when=?8 WHERE _id_=?1"));

    // These settings are process-wide and would leak into later tests. The checks above use
    // EXPECT, which carries on after a failure; an ASSERT would return before this point.
    std::setlocale(LC_ALL, "C");
    icu::Locale::setDefault(savedICU, error);
    QLocale::setDefault(saved);
}

// ---------------------------------------------------------------------------------------------
// Refusals, each in a child process

TEST(DatabaseObjectChild, DISABLED_Refusal)
{
    // Selects one refusal per run. The names must match the list in the abort test exactly, as an
    // unmatched one falls through to the log line at the end.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    auto sample = Sample::init();
    if (which == QStringLiteral("number for a text")) {
        sample->setValueForProperty(QVariant(1), QStringLiteral("title"));
    } else if (which == QStringLiteral("text for a number")) {
        sample->setValueForProperty(QVariant(QStringLiteral("1")), QStringLiteral("count"));
    } else if (which == QStringLiteral("bytes for a URL")) {
        sample->setValueForProperty(QVariant(QByteArray("http://a")), QStringLiteral("link"));
    } else if (which == QStringLiteral("unknown property to set")) {
        // Property names are case-sensitive: the property is count, so "Count" is unknown.
        sample->setValueForProperty(QVariant(1), QStringLiteral("Count"));
    } else if (which == QStringLiteral("unknown property to get")) {
        sample->valueForProperty(QStringLiteral("nothing"));
    } else if (which == QStringLiteral("accessor of another table")) {
        // Builds a Sample over the table of Other, which has no count column, so the accessor's
        // search of the object's own definition finds nothing.
        Sample stranger(DatabaseObject::sqlTableOfClass(Other::staticMetaObject));
        stranger.count();
    } else if (which == QStringLiteral("init of an unmapped class")) {
        Unmapped::init();
    }
    // Reached when no branch ended the process, so its text in the output tells that a refusal did
    // not happen.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseObjectAbort, BrokenPreconditionsEndTheProcess)
{
    // The disabled test is run by its full name, once for each case, and its output is matched
    // with the text beside the case. A value of the wrong type or a class without a table fails a
    // condition; a property missing from the object's definition is reported as an inconsistency.
    ExpectDatabaseAborts("DatabaseObjectChild.DISABLED_Refusal",
        {
            {"number for a text", "<CONDITION FAILED>"},
            {"text for a number", "<CONDITION FAILED>"},
            {"bytes for a URL", "<CONDITION FAILED>"},
            {"unknown property to set", "<INTERNAL INCONSISTENCY>"},
            {"unknown property to get", "<INTERNAL INCONSISTENCY>"},
            {"accessor of another table", "<INTERNAL INCONSISTENCY>"},
            {"init of an unmapped class", "<CONDITION FAILED>"},
        });
}

#include "DatabaseObjectTest.moc"
