#include "Description.h"

#include "Format.h"
#include "Logging.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMetaProperty>
#include <QMetaType>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

struct ValueDescriptions {
    std::mutex lock;
    QList<std::pair<QMetaType, ValueDescription>> entries;
};

// Function-local: registrations come from other files' static initialisers.
ValueDescriptions& Registered()
{
    static ValueDescriptions* const descriptions = new ValueDescriptions; // used up to the very end
    return *descriptions;
}

ValueDescription RegisteredDescription(QMetaType type)
{
    ValueDescriptions& registered = Registered();
    std::lock_guard guard(registered.lock);
    for (const auto& [registeredType, describe] : registered.entries) {
        if (registeredType == type) {
            return describe;
        }
    }
    return nullptr;
}

// Which property types are listed, and how, by the type code their value text is chosen by:
//
//   c  bool (1 or 0), char, signed char (qint8)     "%i", widened with sign
//   s  short (qint16)                                "%i", widened with sign
//   i  int (qint32)                                  "%i"
//   l  long                                          "%qi"
//   q  long long (qint64)                            "%qi"
//   C  unsigned char (quint8)                        "%u"
//   S  unsigned short (quint16), QChar               "%u"
//   I  unsigned int (quint32)                        "%u"
//   L  unsigned long                                 "%qu"
//   Q  unsigned long long (quint64)                  "%qu"
//   f  float                                         "%f", widened to double
//   d  double (and AbsoluteTime, a double)           "%f"
//   @  QString, QByteArray, QUrl, QDateTime, QDate, QTime, QVariant, QVariantList,
//      QStringList, QVariantMap, QVariantHash, pointers to QObject subclasses, and the
//      types registered with RegisterValueDescription: the object text (ObjectText below)
//
// An enumeration counts as the integer of its size and signedness. Every other type (other
// pointers, structures such as QPoint or QRect, gadgets, containers of other element types)
// has no code: its property is left out and its getter is never called. Qt has no selector
// type, so no property has the selector code.
char TypeCodeOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
        return 'c';
    case QMetaType::Short:
        return 's';
    case QMetaType::Int:
        return 'i';
    case QMetaType::Long:
        return 'l';
    case QMetaType::LongLong:
        return 'q';
    case QMetaType::UChar:
        return 'C';
    case QMetaType::UShort:
    case QMetaType::QChar:
        return 'S';
    case QMetaType::UInt:
        return 'I';
    case QMetaType::ULong:
        return 'L';
    case QMetaType::ULongLong:
        return 'Q';
    case QMetaType::Float:
        return 'f';
    case QMetaType::Double:
        return 'd';
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QVariant:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return '@';
    default:
        break;
    }
    const QMetaType::TypeFlags flags = type.flags();
    if (flags & QMetaType::PointerToQObject) {
        return '@';
    }
    if (flags & QMetaType::IsEnumeration) {
        const bool isUnsigned = flags & QMetaType::IsUnsignedEnumeration;
        switch (type.sizeOf()) {
        case 1:
            return isUnsigned ? 'C' : 'c';
        case 2:
            return isUnsigned ? 'S' : 's';
        case 4:
            return isUnsigned ? 'I' : 'i';
        case 8:
            return isUnsigned ? 'Q' : 'q';
        default:
            break;
        }
    }
    return RegisteredDescription(type) ? '@' : 0;
}

QString Indented(QString text, const QString& indent)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
}

// The objects whose description is being made on this thread: an element that leads back to
// one of them is named, not described again, so a collection holding its owner ends.
thread_local QSet<const void*> tDescribing;

class DescribingScope {
public:
    explicit DescribingScope(const void* instance)
        : m_instance(instance)
    {
        tDescribing.insert(instance);
    }
    ~DescribingScope() { tDescribing.remove(m_instance); }
    DescribingScope(const DescribingScope&) = delete;
    DescribingScope& operator=(const DescribingScope&) = delete;

private:
    const void* m_instance;
};

QString InstanceIdentity(const QMetaObject& metaObject, const void* instance)
{
    return Format("<%@ %p>", QString::fromLatin1(metaObject.className()), instance);
}

QString ObjectText(const QVariant& value, const void* self);

QString ElementText(const QVariant& element)
{
    return Indented(smartDescription(element), QStringLiteral("    "));
}

QString CollectionText(const QVariant& value)
{
    QString text = Format("[%@]\n  (", QString::fromLatin1(value.typeName()));
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            text += Format("\n    \"%@\" ", it.key()) + ElementText(it.value());
        }
    } else if (value.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            text += Format("\n    \"%@\" ", it.key()) + ElementText(it.value());
        }
    } else {
        int index = 0;
        for (const QVariant& element : value.toList()) {
            text += Format("\n    [%i] ", index++) + ElementText(element);
        }
    }
    text += QStringLiteral("\n  )");
    return text;
}

// The text of an object-valued property (or of a collection element, with no self).
QString ObjectText(const QVariant& value, const void* self)
{
    static const QString kNil = QStringLiteral("<NIL>");
    if (!value.isValid()) {
        return kNil;
    }
    if (value.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* object = value.value<QObject*>();
        if (!object) {
            return kNil;
        }
        if (object == self) {
            return QStringLiteral("<SELF>");
        }
        return miniDescription(object);
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isNull() ? kNil : Indented(text, QStringLiteral("  "));
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return data.isNull() ? kNil : Format("<DATA | %i BYTES>", static_cast<int>(data.size()));
    }
    case QMetaType::QUrl:
        return value.toUrl().isEmpty() ? kNil : Describe(value);
    case QMetaType::QDateTime:
        return value.toDateTime().isValid() ? Describe(value) : kNil;
    case QMetaType::QDate:
        return value.toDate().isValid() ? Describe(value) : kNil;
    case QMetaType::QTime:
        return value.toTime().isValid() ? Describe(value) : kNil;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return CollectionText(value);
    default:
        break;
    }
    if (const ValueDescription describe = RegisteredDescription(value.metaType())) {
        const QString text = describe(value);
        return text.isNull() ? kNil : text;
    }
    if (value.metaType().flags() & QMetaType::IsEnumeration) {
        return Describe(value.toLongLong());
    }
    if (value.typeId() < QMetaType::User && value.typeId() != QMetaType::Nullptr && TypeCodeOf(value.metaType()) != 0) {
        return Describe(value); // a number
    }
    // Any other value has no address worth naming: its type, as a class shows itself.
    return Format("<%@>", QString::fromLatin1(value.typeName()));
}

QString ValueText(char code, const QVariant& value, const void* self)
{
    switch (code) {
    case 'c':
    case 's':
    case 'i':
        return Format("%i", value.toInt());
    case 'l':
    case 'q':
        return Format("%qi", value.toLongLong());
    case 'C':
    case 'S':
    case 'I':
        if (value.typeId() == QMetaType::QChar) {
            return Format("%u", static_cast<unsigned>(value.toChar().unicode()));
        }
        return Format("%u", value.toUInt());
    case 'L':
    case 'Q':
        return Format("%qu", value.toULongLong());
    case 'f':
    case 'd':
        return Format("%f", value.toDouble());
    default:
        return ObjectText(value, self);
    }
}

// object is the QObject being described, or null for a gadget.
QString DescribeInstance(const QMetaObject& metaObject, const void* instance, const QObject* object)
{
    QString result = InstanceIdentity(metaObject, instance);
    DescribingScope scope(instance);
    QHash<QString, QString> values;
    for (const QMetaObject* cls = &metaObject; cls && cls != &QObject::staticMetaObject; cls = cls->superClass()) {
        for (int i = cls->propertyOffset(); i < cls->propertyCount(); ++i) {
            const QMetaProperty property = cls->property(i);
            const QString name = QString::fromLatin1(property.name());
            if (!property.isReadable()) {
                LOG_CONDITION_FAILED();
                continue;
            }
            const char code = TypeCodeOf(property.metaType());
            if (code == 0) {
                values.remove(name);
                continue;
            }
            const QVariant value = object ? property.read(object) : property.readOnGadget(instance);
            values.insert(name, ValueText(code, value, instance));
        }
    }
    if (values.isEmpty()) {
        return result;
    }
    QStringList names = values.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    result += QStringLiteral("\n{");
    for (const QString& name : names) {
        result += Format("\n  %@ = %@", name, values.value(name));
    }
    result += QStringLiteral("\n}");
    return result;
}

} // namespace

QString miniDescription(const QMetaObject& metaObject)
{
    return Format("<%@>", QString::fromLatin1(metaObject.className()));
}

QString miniDescription(const QObject* object)
{
    if (!object) {
        return QString();
    }
    return InstanceIdentity(*object->metaObject(), object);
}

QString smartDescription(const QObject* object)
{
    if (!object) {
        return QString();
    }
    return DescribeInstance(*object->metaObject(), object, object);
}

QString smartDescription(const void* gadget, const QMetaObject& metaObject)
{
    if (!gadget) {
        return QString();
    }
    return DescribeInstance(metaObject, gadget, nullptr);
}

QString smartDescription(const QVariant& value)
{
    if (value.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* object = value.value<QObject*>();
        if (object && !tDescribing.contains(object)) {
            return smartDescription(object);
        }
    }
    return ObjectText(value, nullptr);
}

void RegisterValueDescription(QMetaType type, ValueDescription describe)
{
    ValueDescriptions& registered = Registered();
    std::lock_guard guard(registered.lock);
    for (auto& entry : registered.entries) {
        if (entry.first == type) {
            entry.second = describe;
            return;
        }
    }
    registered.entries.append({type, describe});
}
