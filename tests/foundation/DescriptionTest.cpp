/*
 * Checks the texts that miniDescription and smartDescription build from Qt's meta-objects,
 * comparing whole strings down to the indentation. The classes here only offer properties with
 * fixed values, and the tests spell out the lines those must give. The first test pins the form of
 * the identity, a class name with an address; later ones reuse miniDescription as the head of
 * their expected text. Listed properties are sorted by name, so adding or renaming one moves lines
 * in the expected strings.
 */
#include "Description.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QRegularExpression>
#include <QUrl>
#include <QVariant>

namespace {

// QString::asprintf writes a pointer as 0x and lower-case hex digits, the form the identity must
// have.
QString Address(const void* pointer)
{
    return QString::asprintf("%p", pointer);
}

} // namespace

// Declares no property of its own, so its full description is just its identity. It also serves as
// the object that Objects::photo points to.
class Photo : public QObject {
    Q_OBJECT
};

// Only types that have no text: nothing is listed.
class Opaque : public QObject {
    Q_OBJECT
    Q_PROPERTY(void* handle READ handle)
    Q_PROPERTY(QPoint origin READ origin)

public:
    void* handle() const
    {
        ++reads;
        return nullptr;
    }
    QPoint origin() const
    {
        ++reads;
        return {};
    }
    // Mutable because the getters that count are const. The test wants it to stay 0: the type
    // alone must rule a property out, before its value is read.
    mutable int reads = 0;
};

// The values are chosen so that a wrong width or sign shows in the text: 4000000000 read as a
// signed 32-bit int would be negative, 65535 as a short would be -1, and 200 as a signed char
// would be -56.
class Scalars : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool yes READ yes)
    Q_PROPERTY(bool no READ no)
    Q_PROPERTY(signed char tiny READ tiny)
    Q_PROPERTY(short small READ small)
    Q_PROPERTY(int count READ count)
    Q_PROPERTY(qint64 large READ large)
    Q_PROPERTY(long along READ along)
    Q_PROPERTY(unsigned char byte READ byte)
    Q_PROPERTY(unsigned short word READ word)
    Q_PROPERTY(unsigned int unsignedCount READ unsignedCount)
    Q_PROPERTY(quint64 huge READ huge)
    Q_PROPERTY(float ratio READ ratio)
    Q_PROPERTY(double seconds READ seconds)
    Q_PROPERTY(Level level READ level)
    Q_PROPERTY(Mask mask READ mask)

public:
    // Enumerations are described by number, not by key: Low gives -1, and Full gives 255, which a
    // signed 8-bit reading would turn into -1.
    enum Level { Low = -1, High = 7 };
    Q_ENUM(Level)
    enum class Mask : quint8 { Full = 255 };
    Q_ENUM(Mask)

    bool yes() const { return true; }
    bool no() const { return false; }
    signed char tiny() const { return -5; }
    short small() const { return -300; }
    int count() const { return 42; }
    qint64 large() const { return (qint64(1) << 40) + 1; }
    // Needs a 64-bit long, as on Linux and macOS; the value is -8589934592, outside the 32-bit
    // range.
    long along() const { return -(long(1) << 33); }
    unsigned char byte() const { return 200; }
    unsigned short word() const { return 65535; }
    unsigned int unsignedCount() const { return 4000000000u; }
    quint64 huge() const { return ~quint64(0); }
    float ratio() const { return 1.5f; }
    double seconds() const { return -0.25; }
    Level level() const { return Low; }
    Mask mask() const { return Mask::Full; }
};

// Pairs values that are easily confused, above all null and empty: a null text or null data reads
// <NIL>, while data that is empty but not null reads <DATA | 0 BYTES>.
class Objects : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString nothing READ nothing)
    Q_PROPERTY(QString title READ fetchTitle)
    Q_PROPERTY(QByteArray data READ data)
    Q_PROPERTY(QByteArray emptyData READ emptyData)
    Q_PROPERTY(QByteArray noData READ noData)
    Q_PROPERTY(QObject* itself READ itself)
    Q_PROPERTY(QObject* none READ none)
    Q_PROPERTY(Photo* photo READ photo)
    Q_PROPERTY(QUrl link READ link)
    Q_PROPERTY(QDateTime when READ when)
    Q_PROPERTY(QVariant number READ number)
    Q_PROPERTY(QVariant fraction READ fraction)
    Q_PROPERTY(QVariant empty READ empty)

public:
    explicit Objects(Photo* photo)
        : m_photo(photo)
    {
    }

    // The line break is there to show how a second line is indented under its property.
    QString text() const { return QStringLiteral("first\nsecond"); }
    QString nothing() const { return QString(); }
    // The getter's name differs from the property's, and the description must list title, not
    // fetchTitle.
    QString fetchTitle() const { return QStringLiteral("Title"); }
    QByteArray data() const { return QByteArray(10, 'x'); }
    // Built from an empty literal, this array is not null, unlike the one noData returns.
    QByteArray emptyData() const { return QByteArray(""); }
    QByteArray noData() const { return QByteArray(); }
    // The property's type is a non-const QObject*, so the const getter has to cast; nothing is
    // changed through it.
    QObject* itself() const { return const_cast<Objects*>(this); }
    QObject* none() const { return nullptr; }
    Photo* photo() const { return m_photo; }
    QUrl link() const { return QUrl(QStringLiteral("https://example.org/a?b=c")); }
    // 61 seconds after the start of 2001 in UTC, hence the expected 00:01:01 +0000.
    QDateTime when() const { return QDateTime::fromSecsSinceEpoch(978307200 + 61, Qt::UTC); }
    // A variant is described by what it holds, and an invalid one, as in empty, reads <NIL>.
    QVariant number() const { return QVariant(qint64(5)); }
    QVariant fraction() const { return QVariant(2.5); }
    QVariant empty() const { return QVariant(); }

private:
    // Not owned: the photo must outlive this object, so the test declares it first.
    Photo* m_photo;
};

// Declared in reverse order and with one capital: comparing by character code would put Beta
// before alpha.
class Ordered : public QObject {
    Q_OBJECT
    Q_PROPERTY(int gamma READ value)
    Q_PROPERTY(int Beta READ value)
    Q_PROPERTY(int alpha READ value)

public:
    int value() const { return 1; }
};

// Three of the four names return in Derived, where the type or the getter differs. Each getter
// returns its own number, so the text tells which declaration was used.
class Base : public QObject {
    Q_OBJECT
    Q_PROPERTY(int shared READ baseShared)
    Q_PROPERTY(int hidden READ baseHidden)
    Q_PROPERTY(QPoint covered READ covered)
    Q_PROPERTY(int inherited READ inherited)

public:
    int baseShared() const { return 1; }
    int baseHidden() const { return 2; }
    QPoint covered() const { return {}; }
    int inherited() const { return 3; }
};

// Redeclares shared with the same type, hidden with a type that has no text, and covered the other
// way round, from a type without text to an int. The getters have new names, so nothing here is a
// virtual override.
class Derived : public Base {
    Q_OBJECT
    Q_PROPERTY(int shared READ derivedShared)
    Q_PROPERTY(QPoint hidden READ derivedHidden)
    Q_PROPERTY(int covered READ derivedCovered)
    Q_PROPERTY(int own READ own)

public:
    int derivedShared() const { return 10; }
    QPoint derivedHidden() const { return {}; }
    int derivedCovered() const { return 30; }
    int own() const { return 4; }
};

class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ items)
    Q_PROPERTY(QStringList names READ names)
    Q_PROPERTY(QVariantMap table READ table)

public:
    // Public so that a test can fill it after construction, even with the holder itself.
    QVariantList m_items;
    QVariantList items() const { return m_items; }
    QStringList names() const { return {}; }
    // QVariantMap keeps its keys sorted, so the expected lines have a fixed order.
    QVariantMap table() const
    {
        return {{QStringLiteral("k"), QVariant(qint64(1))}, {QStringLiteral("text"), QStringLiteral("a\nb")}};
    }
};

// An object to put into a collection; its two-line name shows that indentation adds up with the
// nesting.
class Leaf : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name)

public:
    QString name() const { return QStringLiteral("leaf\nend"); }
};

// A gadget is no QObject and cannot be asked for its class, so its meta-object is passed along
// with the pointer. Q_GADGET leaves the access private, which is why even a struct needs the
// public label below.
struct Point3 {
    Q_GADGET
    Q_PROPERTY(int x MEMBER x)
    Q_PROPERTY(double z MEMBER z)

public:
    int x = 3;
    double z = 0.5;
};

TEST(Description, MiniDescriptionNamesTheClassAndTheInstance)
{
    // With only a meta-object there is no instance, so no address is written.
    EXPECT_EQ(miniDescription(Photo::staticMetaObject), QStringLiteral("<Photo>"));
    Photo photo;
    const QString text = miniDescription(&photo);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<Photo 0x[0-9a-f]+>$")).match(text).hasMatch())
        << text.toStdString();
    // The pattern above fixes the form of the address, this line its value.
    EXPECT_EQ(text, QStringLiteral("<Photo %1>").arg(Address(&photo)));
    // The cast selects the QObject overload. The result must be a null string, not merely an empty
    // one.
    EXPECT_TRUE(miniDescription(static_cast<const QObject*>(nullptr)).isNull());
    EXPECT_TRUE(smartDescription(static_cast<const QObject*>(nullptr)).isNull());
}

TEST(Description, WithoutListedPropertiesTheIdentityStandsAlone)
{
    QObject plain;
    // objectName is a property of QObject itself. It is given a value here so that listing it by
    // mistake would change the text.
    plain.setObjectName(QStringLiteral("not listed: QObject's own"));
    EXPECT_EQ(smartDescription(&plain), miniDescription(&plain));
    Photo photo;
    EXPECT_EQ(smartDescription(&photo), miniDescription(&photo));
    Opaque opaque;
    EXPECT_EQ(smartDescription(&opaque), miniDescription(&opaque));
    EXPECT_EQ(opaque.reads, 0) << "a getter of a type without text is never called";
}

// Shared by the tests with and without a comma locale, since both must give the same text. Bools
// read 0 or 1, the char types read as numbers, and float and double have six decimals.
QString ExpectedScalarsDescription(const Scalars& scalars)
{
    return miniDescription(&scalars)
        + QStringLiteral("\n{"
                         "\n  along = -8589934592"
                         "\n  byte = 200"
                         "\n  count = 42"
                         "\n  huge = 18446744073709551615"
                         "\n  large = 1099511627777"
                         "\n  level = -1"
                         "\n  mask = 255"
                         "\n  no = 0"
                         "\n  ratio = 1.500000"
                         "\n  seconds = -0.250000"
                         "\n  small = -300"
                         "\n  tiny = -5"
                         "\n  unsignedCount = 4000000000"
                         "\n  word = 65535"
                         "\n  yes = 1"
                         "\n}");
}

TEST(Description, NumbersAndEnumerations)
{
    Scalars scalars;
    EXPECT_EQ(smartDescription(&scalars), ExpectedScalarsDescription(scalars));
}

TEST(Description, NumbersKeepTheirPointUnderACommaLocale)
{
    // Has to live until the description is made. If it let the C library's decimal comma through,
    // ratio would read 1,500000.
    const CommaLocale locale;
    SKIP_WITHOUT_COMMA_LOCALE(locale);
    Scalars scalars;
    EXPECT_EQ(smartDescription(&scalars), ExpectedScalarsDescription(scalars));
}

TEST(Description, ObjectValues)
{
    Photo photo;
    Objects objects(&photo);
    // An object held by a property gets its identity only, and the owner itself reads <SELF>, so
    // neither is followed further. A double inside a variant reads 2.5, without the padding of a
    // double property.
    const QString expected = miniDescription(&objects)
        + QStringLiteral("\n{"
                         "\n  data = <DATA | 10 BYTES>"
                         "\n  empty = <NIL>"
                         "\n  emptyData = <DATA | 0 BYTES>"
                         "\n  fraction = 2.5"
                         "\n  itself = <SELF>"
                         "\n  link = https://example.org/a?b=c"
                         "\n  noData = <NIL>"
                         "\n  none = <NIL>"
                         "\n  nothing = <NIL>"
                         "\n  number = 5"
                         "\n  photo = %1"
                         "\n  text = first\n  second"
                         "\n  title = Title"
                         "\n  when = 2001-01-01 00:01:01 +0000"
                         "\n}")
              .arg(miniDescription(&photo));
    EXPECT_EQ(smartDescription(&objects), expected);
}

TEST(Description, NamesSortWithoutRegardToCase)
{
    Ordered ordered;
    EXPECT_EQ(smartDescription(&ordered),
        miniDescription(&ordered) + QStringLiteral("\n{\n  alpha = 1\n  Beta = 1\n  gamma = 1\n}"));
}

TEST(Description, ABaseClassDeclarationDecides)
{
    // shared: both list it, the base's getter wins; hidden: the base lists it again;
    // covered: the base's type has no text, so it is dropped.
    Derived derived;
    // The expected values come from Base for all three shared names: hidden is 2 even though
    // Derived gives it a type without text, and covered is absent even though Derived makes it an
    // int.
    EXPECT_EQ(smartDescription(&derived),
        miniDescription(&derived) + QStringLiteral("\n{\n  hidden = 2\n  inherited = 3\n  own = 4\n  shared = 1\n}"));
}

TEST(Description, CollectionsDescribeTheirElementsInFull)
{
    Leaf leaf;
    Holder holder;
    // The inner list is wrapped in a QVariant of its own so that it stays a single element.
    holder.m_items = {QVariant(qint64(7)), QVariant::fromValue(static_cast<QObject*>(&leaf)),
        QVariant(QVariantList{QStringLiteral("x")}), QVariant()};
    // Unlike an object held by a property, one inside a collection is described in full, two
    // spaces deeper at each level. List elements carry their index, map entries their quoted key,
    // and an empty list keeps its pair of brackets.
    const QString expected = miniDescription(&holder)
        + QStringLiteral("\n{"
                         "\n  items = [QVariantList]\n  ("
                         "\n    [0] 7"
                         "\n    [1] %1\n    {\n      name = leaf\n      end\n    }"
                         "\n    [2] [QVariantList]\n      (\n        [0] x\n      )"
                         "\n    [3] <NIL>"
                         "\n  )"
                         "\n  names = [QStringList]\n  (\n  )"
                         "\n  table = [QVariantMap]\n  ("
                         "\n    \"k\" 1"
                         "\n    \"text\" a\n      b"
                         "\n  )"
                         "\n}")
              .arg(miniDescription(&leaf));
    EXPECT_EQ(smartDescription(&holder), expected);
}

TEST(Description, ACollectionHoldingItsOwnerEnds)
{
    Holder holder;
    // Makes a cycle from the holder through its list back to itself. The inner mention must stop
    // at the identity, followed at once by the closing bracket; describing it in full again would
    // never end.
    holder.m_items = {QVariant::fromValue(static_cast<QObject*>(&holder))};
    const QString text = smartDescription(&holder);
    EXPECT_TRUE(text.contains(QStringLiteral("\n    [0] ") + miniDescription(&holder) + QStringLiteral("\n  )")))
        << text.toStdString();
}

TEST(Description, GadgetsListTheirWholeChain)
{
    // The fields are read through MEMBER properties, without getters, and z gets six decimals like
    // any other double property.
    Point3 point;
    EXPECT_EQ(smartDescription(&point, Point3::staticMetaObject),
        QStringLiteral("<Point3 %1>\n{\n  x = 3\n  z = 0.500000\n}").arg(Address(&point)));
}

#include "DescriptionTest.moc"
