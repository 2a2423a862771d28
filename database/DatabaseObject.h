// Mapped objects: the base class of the objects that stand for rows of a mapped table, the
// class-side hooks through which a mapped class declares its mapping, and the macros that
// declare mapped classes and their properties.
//
// How mapped classes are declared and kept in C++20 and Qt 6:
//
// - Classes are named by their QMetaObject. Where a class's name goes into SQL (the default
//   table name, and with it the default fetch statement) it is the unqualified name: the
//   default table of gallery::Print is "Print", since "::" is no part of an SQL name.
//   Messages and descriptions still show className(), "gallery::Print". Two mapped classes
//   of one name in different namespaces need a table name of their own (sqlTableName).
// - A mapped class derives from DatabaseObject (or from another mapped class), carries Q_OBJECT and DATABASE_OBJECT(Class, Base), and enters
//   itself with DATABASE_OBJECT_ENTRY in its own .cpp file (a static library drops object
//   files nothing refers to, so the entry must sit beside the class). The entries form the
//   program's class registry; discovery reads it once and relies on no order in it.
// - Class-side hooks are one DatabaseObjectHooks object per class, given with
//   DATABASE_OBJECT_ENTRY_WITH_HOOKS. A class without hooks of its own uses the nearest base
//   class's, as class methods are inherited; every hook is handed the class it is asked for.
// - A mapped ("dynamic") property is declared with DATABASE_PROPERTY or
//   DATABASE_READONLY_PROPERTY: a Q_PROPERTY marked by a Q_CLASSINFO entry
//   "DatabaseDynamicProperty" naming it, whose generated getter and setter call the six
//   accessor functions below with the accessor's name. Read-only means no WRITE. The only
//   flags are read-only and dynamic: values are always stored as copies of immutable values,
//   and no property is atomic. The accessors are always named after the property ("body",
//   "setBody"), which the macro checks while compiling, so a mapped property with accessors of
//   another name cannot be written at all.
// - Property types: int (1), double (2), QString (3), QUrl (4), DatabaseDate (5),
//   QByteArray (6). Values travel as QVariant holding exactly that type (a number of any
//   arithmetic type for int and double columns); types are matched exactly, never by
//   conversion. nil is an invalid QVariant, a null QString, an empty QUrl, a null
//   DatabaseDate or a null QByteArray; an empty text or empty bytes are values.
// - Accessors are named by texts (the selector arguments below): "body" for the getter,
//   "setBody:" for the setter.
// - The storage block is a zero-filled byte block of the definition's storageSize; each value
//   sits at its column's offset and is read and written with memcpy. An object slot holds an
//   owning pointer to an immutable QVariant (a QString does not fit in 8 bytes), or null.
// - Lifetime: objects hold their definition through shared ownership, so an object made from
//   a schema table's definition may outlive the schema table.
// - Discovery runs once per process, before the first reader of the registry goes on
//   (DatabaseSQLTableRegistry::shared(), called by object creation, the class-side lookups,
//   schema tables, the connection's class initialiser and every later registry user).
#pragma once

#include "ClassRegistry.h"
#include "DatabaseDate.h"
#include "DatabaseSQLTable.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>

class DatabaseObject;

using DatabaseSQLColumn = std::shared_ptr<const DatabaseSQLColumnDefinition>;

// The class side of a mapped class. Defaults: the table is named after the class (its name
// without any namespace), every
// dynamic property is mapped under its own name in ascending order of UTF-16 code units
// (upper case before lower case), no options, no foreign keys, no indices, the fetch
// statement "SELECT T.* FROM T" and no order.
class DatabaseObjectHooks {
public:
    virtual ~DatabaseObjectHooks() = default;

    // A null name leaves the class unmapped.
    virtual QString sqlTableName(const QMetaObject& objectClass) const;
    // The names of the class's dynamic properties come in no particular order; the answer
    // is the names to map, in column order.
    virtual QStringList sqlMappedProperties(const QMetaObject& objectClass, const QStringList& names) const;
    virtual QString sqlColumnNameForProperty(const QMetaObject& objectClass, const QString& property) const;
    virtual uint64_t sqlColumnOptionsForProperty(const QMetaObject& objectClass, const QString& property) const;
    // A null name: no foreign key.
    virtual QString sqlForeignKeyForProperty(const QMetaObject& objectClass, const QString& property) const;
    virtual QList<QStringList> sqlPropertyIndices(const QMetaObject& objectClass) const;
    virtual QString sqlFetchStatement(const QMetaObject& objectClass) const;
    // A null term: no order.
    virtual QString sqlTableFetchOrder(const QMetaObject& objectClass) const;
};

class DatabaseObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(int sqlRowID READ sqlRowID WRITE setSqlRowID)
    Q_PROPERTY(bool modified READ wasModified)

public:
    // Row id 0, flag clear, a zero-filled storage block (none for a table without columns).
    explicit DatabaseObject(DatabaseSQLTable table);
    ~DatabaseObject() override;

    DatabaseObject(const DatabaseObject&) = delete;
    DatabaseObject& operator=(const DatabaseObject&) = delete;

    // A new object of the definition's objectClass.
    static std::shared_ptr<DatabaseObject> initWithSQLTable(DatabaseSQLTable table);

    // Class side: the registry's definition of exactly that class, and its column of that
    // property. A class that is not mapped is a broken precondition; so is a property that
    // no column of it maps.
    static DatabaseSQLTable sqlTableOfClass(const QMetaObject& objectClass);
    static DatabaseSQLColumn sqlColumnForProperty(const QMetaObject& objectClass, const QString& property);

    const DatabaseSQLTable& sqlTable() const { return m_table; }
    int sqlRowID() const { return m_rowID; }
    void setSqlRowID(int rowID) { m_rowID = rowID; }
    bool wasModified() const { return m_modified; }
    void clearModified() { m_modified = false; }
    std::byte* _storage() { return m_storage.get(); }
    const std::byte* _storage() const { return m_storage.get(); }

    // The row id, sign-extended.
    std::size_t hash() const { return static_cast<std::size_t>(static_cast<std::intptr_t>(m_rowID)); }
    // Exactly the same class and the same row id; no object is never equal.
    bool isEqual(const DatabaseObject* other) const;
    QString description() const;

    // By property name, read-only properties included. A value not of the column's kind is a
    // broken precondition; nil stores 0 or 0.0 in a number column.
    void setValueForProperty(const QVariant& value, const QString& property);
    QVariant valueForProperty(const QString& property) const;

    // By a column of this object's own definition and the method of its kind (int, double,
    // or an object kind). Any other column is a broken precondition: nothing is written, and
    // a reader gives 0, 0.0 or no value.
    void setIntForSQLColumn(int32_t value, const DatabaseSQLColumnDefinition& column);
    void setDoubleForSQLColumn(double value, const DatabaseSQLColumnDefinition& column);
    void setObjectForSQLColumn(const QVariant& value, const DatabaseSQLColumnDefinition& column);
    int32_t intForSQLColumn(const DatabaseSQLColumnDefinition& column) const;
    double doubleForSQLColumn(const DatabaseSQLColumnDefinition& column) const;
    QVariant objectForSQLColumn(const DatabaseSQLColumnDefinition& column) const;

protected:
    // For the class-side init of mapped classes (DATABASE_OBJECT).
    template <typename T>
    static std::shared_ptr<T> initOfClass()
    {
        DatabaseSQLTable table = sqlTableOfClass(T::staticMetaObject);
        return table ? std::shared_ptr<T>(new T(std::move(table))) : nullptr;
    }

private:
    const DatabaseSQLColumnDefinition* columnForProperty(const QString& property) const;
    // False, after the refusal, unless column is one of this object's own of that kind.
    bool ownsColumn(const DatabaseSQLColumnDefinition& column, bool objectKind, DatabaseSQLColumnType type) const;

    DatabaseSQLTable m_table;
    int32_t m_rowID = 0;
    std::unique_ptr<std::byte[]> m_storage;
    bool m_modified = false;
};

// ---------------------------------------------------------------------------------------------
// The storage block, for the code that reads rows into it and binds values from it. Object
// slots are owned by the block's object; these functions change them without the change
// rules and without touching the modified flag.

int32_t DatabaseStorageInt(const std::byte* storage, const DatabaseSQLColumnDefinition& column);
double DatabaseStorageDouble(const std::byte* storage, const DatabaseSQLColumnDefinition& column);
// The stored value, or nullptr for no value.
const QVariant* DatabaseStorageObject(const std::byte* storage, const DatabaseSQLColumnDefinition& column);
void DatabaseStorageSetInt(std::byte* storage, const DatabaseSQLColumnDefinition& column, int32_t value);
void DatabaseStorageSetDouble(std::byte* storage, const DatabaseSQLColumnDefinition& column, double value);
// Replaces the stored value by a copy of value; nil leaves no value.
void DatabaseStorageSetObject(std::byte* storage, const DatabaseSQLColumnDefinition& column, const QVariant& value);

// True when value is nil for a column of that kind.
bool DatabaseValueIsNil(const QVariant& value);
// True when a non-nil value is of that kind: a number of any arithmetic type, or exactly
// the column's type.
bool DatabaseValueIsOfClass(const QVariant& value, DatabaseSQLValueClass valueClass);

// A number's intValue (integers keep their low 32 bits, floating values are truncated toward
// zero and held to the int range, NaN gives 0) and doubleValue; nil gives 0 and 0.0.
int32_t DatabaseIntValue(const QVariant& value);
double DatabaseDoubleValue(const QVariant& value);

// ---------------------------------------------------------------------------------------------
// The accessor functions of mapped properties: each finds the first column of the object's
// own definition whose getter (or setter) is the accessor name it is called with; none is an
// internal inconsistency.

int DynamicIntGetter(const DatabaseObject* self, const char* selector);
void DynamicIntSetter(DatabaseObject* self, const char* selector, int value);
double DynamicDoubleGetter(const DatabaseObject* self, const char* selector);
void DynamicDoubleSetter(DatabaseObject* self, const char* selector, double value);
// The stored value itself, or an invalid QVariant.
QVariant DynamicObjectGetter(const DatabaseObject* self, const char* selector);
void DynamicObjectSetter(DatabaseObject* self, const char* selector, const QVariant& value);

// Which accessor functions serve a property type; no other type can be mapped.
template <typename T>
struct DatabaseDynamicAccessor;

template <>
struct DatabaseDynamicAccessor<int> {
    static int get(const DatabaseObject* self, const char* selector) { return DynamicIntGetter(self, selector); }
    static void set(DatabaseObject* self, const char* selector, int value) { DynamicIntSetter(self, selector, value); }
};

template <>
struct DatabaseDynamicAccessor<double> {
    static double get(const DatabaseObject* self, const char* selector) { return DynamicDoubleGetter(self, selector); }
    static void set(DatabaseObject* self, const char* selector, double value)
    {
        DynamicDoubleSetter(self, selector, value);
    }
};

template <typename T>
struct DatabaseDynamicObjectAccessor {
    static T get(const DatabaseObject* self, const char* selector)
    {
        return DynamicObjectGetter(self, selector).template value<T>();
    }
    static void set(DatabaseObject* self, const char* selector, const T& value)
    {
        DynamicObjectSetter(self, selector, QVariant::fromValue(value));
    }
};

template <>
struct DatabaseDynamicAccessor<QString> : DatabaseDynamicObjectAccessor<QString> {
};
template <>
struct DatabaseDynamicAccessor<QUrl> : DatabaseDynamicObjectAccessor<QUrl> {
};
template <>
struct DatabaseDynamicAccessor<DatabaseDate> : DatabaseDynamicObjectAccessor<DatabaseDate> {
};
template <>
struct DatabaseDynamicAccessor<QByteArray> : DatabaseDynamicObjectAccessor<QByteArray> {
};

// "setBody" for the property "body".
consteval bool DatabaseSetterNameMatches(const char* property, const char* setter)
{
    if (setter[0] != 's' || setter[1] != 'e' || setter[2] != 't' || property[0] == '\0') {
        return false;
    }
    const char first = property[0] >= 'a' && property[0] <= 'z' ? static_cast<char>(property[0] - 'a' + 'A')
                                                                : property[0];
    if (setter[3] != first) {
        return false;
    }
    int i = 1;
    for (; property[i] != '\0'; ++i) {
        if (setter[i + 3] != property[i]) {
            return false;
        }
    }
    return setter[i + 3] == '\0';
}

// ---------------------------------------------------------------------------------------------
// Declaring mapped classes

// Inside the class, after Q_OBJECT: the constructor that object creation uses and the class's
// init(), which makes a new object of the class's registry definition.
#define DATABASE_OBJECT(Class, Base)                 \
public:                                              \
    explicit Class(DatabaseSQLTable table)           \
        : Base(std::move(table))                     \
    {                                                \
    }                                                \
    static std::shared_ptr<Class> init()             \
    {                                                \
        return DatabaseObject::initOfClass<Class>(); \
    }                                                \
                                                     \
private:

// A mapped property with its getter name() and setter setter(); leaves the access public.
#define DATABASE_PROPERTY(Type, name, setter)                                                           \
    Q_PROPERTY(Type name READ name WRITE setter)                                                        \
    Q_CLASSINFO("DatabaseDynamicProperty", #name)                                                       \
public:                                                                                                 \
    Type name() const                                                                                   \
    {                                                                                                   \
        return DatabaseDynamicAccessor<Type>::get(this, #name);                                         \
    }                                                                                                   \
    void setter(const Type& value)                                                                      \
    {                                                                                                   \
        static_assert(DatabaseSetterNameMatches(#name, #setter), "a mapped setter is named set<Name>"); \
        DatabaseDynamicAccessor<Type>::set(this, #setter ":", value);                                   \
    }

// A read-only mapped property: read by every fetch, written by no insert or update.
#define DATABASE_READONLY_PROPERTY(Type, name)                  \
    Q_PROPERTY(Type name READ name)                             \
    Q_CLASSINFO("DatabaseDynamicProperty", #name)               \
public:                                                         \
    Type name() const                                           \
    {                                                           \
        return DatabaseDynamicAccessor<Type>::get(this, #name); \
    }

// Entering mapped classes, once each, in the .cpp file that defines the class.
using DatabaseObjectFactory = DatabaseObject* (*)(DatabaseSQLTable table);

struct DatabaseObjectClassEntry {
    DatabaseObjectClassEntry(const QMetaObject& objectClass, DatabaseObjectFactory factory,
        const DatabaseObjectHooks* hooks);
};

// The factory of a class entered with DATABASE_OBJECT_ENTRY (DatabaseObject's own included),
// or nullptr.
DatabaseObjectFactory DatabaseObjectFactoryForClass(const QMetaObject& objectClass);
// The hooks of the class or of its nearest base class that has some; the defaults otherwise.
const DatabaseObjectHooks& DatabaseObjectHooksForClass(const QMetaObject& objectClass);

#define DATABASE_OBJECT_ENTRY_WITH_HOOKS(Class, hooks)          \
    CLASS_REGISTRY_ENTRY(Class);                                \
    static const DatabaseObjectClassEntry Class##DatabaseEntry( \
        Class::staticMetaObject,                                \
        [](DatabaseSQLTable table) -> DatabaseObject* { return new Class(std::move(table)); }, hooks)

#define DATABASE_OBJECT_ENTRY(Class) DATABASE_OBJECT_ENTRY_WITH_HOOKS(Class, nullptr)
