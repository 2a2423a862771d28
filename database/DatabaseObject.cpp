/*
 * Implements objects whose property values lie in one raw byte block, laid out by the column
 * offsets of their SQL table definition. Numbers are stored in the block itself; text, URL, date
 * and data values are heap QVariants whose pointers lie there. Property calls and the Dynamic
 * functions find a column by name, then go through the column setters and getters, which check
 * that the column belongs to the object's table. Setters raise the modified flag when they store.
 * A separate map from class to factory and hooks decides how objects are made and how classes map
 * to SQL.
 */
#include "DatabaseObject.h"

#include "Description.h"
#include "Format.h"
#include "Logging.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// A mapped object's description shows a date property by the date's own text.
QString DateDescription(const QVariant& value)
{
    const DatabaseDate date = value.value<DatabaseDate>();
    return date.isNull() ? QString() : date.description();
}

// The comma expression runs the registration during static initialisation; the constant exists to
// give that call a place.
const bool kDateDescribed = (RegisterValueDescription(QMetaType::fromType<DatabaseDate>(), &DateDescription), true);

// What was entered for one class. Without hooks of its own, a class uses those of its nearest
// superclass that has some.
struct ClassEntry {
    DatabaseObjectFactory factory = nullptr;
    const DatabaseObjectHooks* hooks = nullptr;
};

// Filled at static initialisation, only read afterwards. Function-local, so that entries
// made from other files' initialisers find it constructed; never destroyed, since a thread may
// still be making objects while the process exits, after static destructors began.
QHash<const QMetaObject*, ClassEntry>& ClassEntries()
{
    static QHash<const QMetaObject*, ClassEntry>* const entries = new QHash<const QMetaObject*, ClassEntry>;
    return *entries;
}

const DatabaseObjectHooks& DefaultHooks()
{
    static const DatabaseObjectHooks* const hooks = new DatabaseObjectHooks;
    return *hooks;
}

// Relies on the enumerators from String to Data standing together, with no number type between
// them. A new column type has to be placed with that in mind.
bool IsObjectType(DatabaseSQLColumnType type)
{
    return type >= DatabaseSQLColumnTypeString && type <= DatabaseSQLColumnTypeData;
}

// Reads the pointer out of the raw block. memcpy is used because the bytes are not a declared
// QVariant* and the offset need not be aligned for one. A slot still zero-filled reads as a null
// pointer, which stands for nil.
QVariant* ObjectSlot(const std::byte* storage, const DatabaseSQLColumnDefinition& column)
{
    QVariant* slot = nullptr;
    std::memcpy(&slot, storage + column.storageOffset, sizeof slot);
    return slot;
}

// Text is left out on purpose of the conversions below: a QString "12" is no number here and
// converts to 0 instead of being parsed.
bool IsNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool IsFloatingType(int typeId)
{
    return typeId == QMetaType::Float || typeId == QMetaType::Double;
}

bool IsUnsignedType(int typeId)
{
    return typeId == QMetaType::UChar || typeId == QMetaType::UShort || typeId == QMetaType::UInt
        || typeId == QMetaType::ULong || typeId == QMetaType::ULongLong;
}

} // namespace

// Fractions are cut towards zero and clamped, integers wrap to their low 32 bits. So 3.9 gives 3,
// -3.9 gives -3 and 1e10 gives 2147483647, but the integer 4294967301 gives 5.
int32_t DatabaseIntValue(const QVariant& value)
{
    if (!value.isValid() || !IsNumberType(value.typeId())) {
        return 0;
    }
    if (IsFloatingType(value.typeId())) {
        const double number = value.toDouble();
        // NaN would pass through clamp unchanged, and converting it to an integer is undefined
        // behaviour. The clamp below guards the same conversion against numbers that are too large
        // or infinite.
        if (std::isnan(number)) {
            return 0;
        }
        return static_cast<int32_t>(std::clamp(std::trunc(number), double(std::numeric_limits<int32_t>::min()),
            double(std::numeric_limits<int32_t>::max())));
    }
    if (IsUnsignedType(value.typeId())) {
        return static_cast<int32_t>(static_cast<uint32_t>(value.toULongLong()));
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.toLongLong())));
}

// Integers beyond 2 to the power of 53 may be rounded: 9007199254740993 becomes 9007199254740992.
double DatabaseDoubleValue(const QVariant& value)
{
    if (!value.isValid() || !IsNumberType(value.typeId())) {
        return 0.0;
    }
    if (IsFloatingType(value.typeId())) {
        return value.toDouble();
    }
    // Read as unsigned, since a value above the signed 64-bit maximum would come out negative
    // through toLongLong().
    if (IsUnsignedType(value.typeId())) {
        return static_cast<double>(value.toULongLong());
    }
    return static_cast<double>(value.toLongLong());
}

namespace {

// isEqual: of two non-nil values.
bool ValuesEqual(const QVariant& a, const QVariant& b)
{
    // Nothing is converted for the comparison: a QString and a QUrl with the same text are
    // different values.
    if (a.typeId() != b.typeId()) {
        return false;
    }
    switch (a.typeId()) {
    case QMetaType::QString:
        return a.toString() == b.toString();
    case QMetaType::QUrl:
        return a.toUrl() == b.toUrl();
    case QMetaType::QByteArray:
        return a.toByteArray() == b.toByteArray();
    default:
        if (a.typeId() == qMetaTypeId<DatabaseDate>()) {
            return a.value<DatabaseDate>() == b.value<DatabaseDate>();
        }
        return false;
    }
}

// The three shapes in which accessors exchange values. Object covers text, URL, date and data
// columns together, so it says less than the column's own type.
enum class AccessorKind { Int, Double, Object };

bool ServesKind(DatabaseSQLColumnType type, AccessorKind kind)
{
    switch (kind) {
    case AccessorKind::Int:
        return type == DatabaseSQLColumnTypeInt;
    case AccessorKind::Double:
        return type == DatabaseSQLColumnTypeDouble;
    case AccessorKind::Object:
        return IsObjectType(type);
    }
    return false;
}

// The column must also hold what the accessor reads or writes: a property declared again
// with another type in a derived class keeps its base's column, and reading an object slot
// as a number (or the reverse) would read garbage.
const DatabaseSQLColumnDefinition* ColumnWithAccessor(const DatabaseObject* self, const char* selector, bool setter,
    AccessorKind kind)
{
    if (self && self->sqlTable()) {
        for (const DatabaseSQLColumnDefinition& column : self->sqlTable()->sqlColumns) {
            if ((setter ? column.setter : column.getter) == selector) {
                if (ServesKind(column.type, kind)) {
                    return &column;
                }
                // The first column with this accessor name decides. If it holds another kind, the
                // search ends and the call is reported like one for an unknown accessor.
                break;
            }
        }
    }
    LOG_INTERNAL_INCONSISTENCY();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

QString DatabaseObjectHooks::sqlTableName(const QMetaObject& objectClass) const
{
    // The class's own name: a namespace would put "::" into every SQL text.
    const QString name = QString::fromLatin1(objectClass.className());
    // For A::B::Item the last separator is at 4, so the text from 6 on, Item, is the name. Classes
    // of the same name in two namespaces get the same table name and need hooks to tell them
    // apart.
    const qsizetype separator = name.lastIndexOf(QLatin1String("::"));
    return separator < 0 ? name : name.sliced(separator + 2);
}

// Maps every property it is given. Sorting makes the result independent of the order in which the
// names arrive.
QStringList DatabaseObjectHooks::sqlMappedProperties(const QMetaObject&, const QStringList& names) const
{
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end()); // by UTF-16 code unit, whatever the locale
    return sorted;
}

QString DatabaseObjectHooks::sqlColumnNameForProperty(const QMetaObject&, const QString& property) const
{
    return property;
}

uint64_t DatabaseObjectHooks::sqlColumnOptionsForProperty(const QMetaObject&, const QString&) const
{
    return 0;
}

QString DatabaseObjectHooks::sqlForeignKeyForProperty(const QMetaObject&, const QString&) const
{
    return QString();
}

QList<QStringList> DatabaseObjectHooks::sqlPropertyIndices(const QMetaObject&) const
{
    return {};
}

// For a table Item this is SELECT Item.* FROM Item. The qualified star keeps the result to this
// table's columns even if a join is appended.
QString DatabaseObjectHooks::sqlFetchStatement(const QMetaObject& objectClass) const
{
    const QString name = sqlTableName(objectClass);
    return Format("SELECT %@.* FROM %@", name, name);
}

QString DatabaseObjectHooks::sqlTableFetchOrder(const QMetaObject&) const
{
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Class entries

DatabaseObjectClassEntry::DatabaseObjectClassEntry(const QMetaObject& objectClass, DatabaseObjectFactory factory,
    const DatabaseObjectHooks* hooks)
{
    // The key is the meta-object's address, so it must outlive the map. Entering a class again
    // replaces its earlier entry.
    ClassEntries().insert(&objectClass, ClassEntry{factory, hooks});
}

// Unlike hooks, a factory is not looked for in superclasses, as it would make an object of the
// wrong class. A class without an entry gets the null factory of a default ClassEntry.
// DatabaseObject itself needs no entry.
DatabaseObjectFactory DatabaseObjectFactoryForClass(const QMetaObject& objectClass)
{
    if (&objectClass == &DatabaseObject::staticMetaObject) {
        return [](DatabaseSQLTable table) { return new DatabaseObject(std::move(table)); };
    }
    return ClassEntries().value(&objectClass).factory;
}

const DatabaseObjectHooks& DatabaseObjectHooksForClass(const QMetaObject& objectClass)
{
    const QHash<const QMetaObject*, ClassEntry>& entries = ClassEntries();
    // Walks from the class up to, but not including, DatabaseObject. An entry without hooks does
    // not stop the walk, so a derived class can register its factory and still inherit its base's
    // mapping.
    for (const QMetaObject* cls = &objectClass; cls && cls != &DatabaseObject::staticMetaObject;
         cls = cls->superClass()) {
        const auto found = entries.constFind(cls);
        if (found != entries.cend() && found->hooks) {
            return *found->hooks;
        }
    }
    return DefaultHooks();
}

// ---------------------------------------------------------------------------------------------
// Values and the storage block

bool DatabaseValueIsNil(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    // An empty URL counts as nil, whereas an empty text or byte array that is not null is a value.
    // Numbers, zero included, are not nil either.
    case QMetaType::QUrl:
        return value.toUrl().isEmpty();
    default:
        if (value.typeId() == qMetaTypeId<DatabaseDate>()) {
            return value.value<DatabaseDate>().isNull();
        }
        return false;
    }
}

// Compares exact types without converting. A null QString is still of class String, so callers
// test for nil separately.
bool DatabaseValueIsOfClass(const QVariant& value, DatabaseSQLValueClass valueClass)
{
    switch (valueClass) {
    case DatabaseSQLValueClass::Number:
        return IsNumberType(value.typeId());
    case DatabaseSQLValueClass::String:
        return value.typeId() == QMetaType::QString;
    case DatabaseSQLValueClass::URL:
        return value.typeId() == QMetaType::QUrl;
    case DatabaseSQLValueClass::Date:
        return value.typeId() == qMetaTypeId<DatabaseDate>();
    case DatabaseSQLValueClass::Data:
        return value.typeId() == QMetaType::QByteArray;
    }
    return false;
}

// The DatabaseStorage functions take block and column on trust: offset and type are not checked
// here. DatabaseObject calls ownsColumn() before it uses them.
int32_t DatabaseStorageInt(const std::byte* storage, const DatabaseSQLColumnDefinition& column)
{
    int32_t value;
    std::memcpy(&value, storage + column.storageOffset, sizeof value);
    return value;
}

double DatabaseStorageDouble(const std::byte* storage, const DatabaseSQLColumnDefinition& column)
{
    double value;
    std::memcpy(&value, storage + column.storageOffset, sizeof value);
    return value;
}

// The result still belongs to the slot. It is null for nil and dangles once the slot is set again
// or the block's owner is destroyed.
const QVariant* DatabaseStorageObject(const std::byte* storage, const DatabaseSQLColumnDefinition& column)
{
    return ObjectSlot(storage, column);
}

void DatabaseStorageSetInt(std::byte* storage, const DatabaseSQLColumnDefinition& column, int32_t value)
{
    std::memcpy(storage + column.storageOffset, &value, sizeof value);
}

void DatabaseStorageSetDouble(std::byte* storage, const DatabaseSQLColumnDefinition& column, double value)
{
    std::memcpy(storage + column.storageOffset, &value, sizeof value);
}

void DatabaseStorageSetObject(std::byte* storage, const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    // The copy is made before the old value is deleted, because the argument may be the very
    // QVariant this slot holds. Nil is stored as a null pointer, not as an empty QVariant.
    QVariant* stored = DatabaseValueIsNil(value) ? nullptr : new QVariant(value);
    delete ObjectSlot(storage, column);
    std::memcpy(storage + column.storageOffset, &stored, sizeof stored);
}

// ---------------------------------------------------------------------------------------------
// DatabaseObject

DatabaseObject::DatabaseObject(DatabaseSQLTable table)
    : m_table(std::move(table))
{
    // Without a table or columns there is no block; ownsColumn() then refuses each access before
    // m_storage is touched.
    if (m_table && !m_table->sqlColumns.isEmpty()) {
        m_storage = std::make_unique<std::byte[]>(m_table->storageSize); // zero-filled
    }
}

DatabaseObject::~DatabaseObject()
{
    if (!m_storage) {
        return;
    }
    // The block is plain bytes to its unique_ptr, so the QVariants that its slots point to must be
    // deleted here. Members are destroyed after this body, so m_table can still tell where the
    // slots are.
    for (const DatabaseSQLColumnDefinition& column : m_table->sqlColumns) {
        if (IsObjectType(column.type)) {
            delete ObjectSlot(m_storage.get(), column);
        }
    }
}

std::shared_ptr<DatabaseObject> DatabaseObject::initWithSQLTable(DatabaseSQLTable table)
{
    // The factory is looked up before the table is moved into it. It is chosen by the table's
    // objectClass, so the result has that class though the pointer is to DatabaseObject.
    const DatabaseObjectFactory factory = table ? DatabaseObjectFactoryForClass(*table->objectClass) : nullptr;
    if (!factory) {
        LOG_CONDITION_FAILED(); // a class that was never entered cannot be made
        return nullptr;
    }
    return std::shared_ptr<DatabaseObject>(factory(std::move(table)));
}

DatabaseSQLTable DatabaseObject::sqlTableOfClass(const QMetaObject& objectClass)
{
    DatabaseSQLTable table = DatabaseSQLTableRegistry::shared().definitionForClass(objectClass);
    if (!table) {
        LOG_CONDITION_FAILED();
    }
    return table;
}

DatabaseSQLColumn DatabaseObject::sqlColumnForProperty(const QMetaObject& objectClass, const QString& property)
{
    const DatabaseSQLTable table = sqlTableOfClass(objectClass);
    if (!table) {
        return nullptr;
    }
    const QByteArray getter = property.toUtf8();
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        if (column.getter == getter) {
            // The column lies inside the table's own list, so the handle is built from both the
            // table and the column's address.
            return DatabaseSQLColumn(table, &column);
        }
    }
    LOG_INTERNAL_INCONSISTENCY();
    return nullptr;
}

// Equality means the same exact class and the same row ID. Property values are not compared, so
// two copies of one row are equal even after one was changed; null equals nothing.
bool DatabaseObject::isEqual(const DatabaseObject* other) const
{
    return other && other->metaObject() == metaObject() && other->sqlRowID() == m_rowID;
}

QString DatabaseObject::description() const
{
    return smartDescription(this);
}

// Finds a column by its getter, which bears the property's name. The pointer leads into m_table's
// list; an unknown name is reported and gives nullptr.
const DatabaseSQLColumnDefinition* DatabaseObject::columnForProperty(const QString& property) const
{
    if (m_table) {
        const QByteArray getter = property.toUtf8();
        for (const DatabaseSQLColumnDefinition& column : m_table->sqlColumns) {
            if (column.getter == getter) {
                return &column;
            }
        }
    }
    LOG_INTERNAL_INCONSISTENCY();
    return nullptr;
}

void DatabaseObject::setValueForProperty(const QVariant& value, const QString& property)
{
    const DatabaseSQLColumnDefinition* column = columnForProperty(property);
    if (!column) {
        return;
    }
    // Nil passes for each column type: it becomes 0 in a number column and clears an object slot.
    // Otherwise the class must fit, so 5.7 goes into an Int column as 5 while the text "5" is
    // refused.
    if (!DatabaseValueIsNil(value) && !DatabaseValueIsOfClass(value, column->valueClass)) {
        LOG_CONDITION_FAILED();
        return;
    }
    switch (column->type) {
    case DatabaseSQLColumnTypeInt:
        setIntForSQLColumn(DatabaseIntValue(value), *column);
        return;
    case DatabaseSQLColumnTypeDouble:
        setDoubleForSQLColumn(DatabaseDoubleValue(value), *column);
        return;
    case DatabaseSQLColumnTypeString:
    case DatabaseSQLColumnTypeURL:
    case DatabaseSQLColumnTypeDate:
    case DatabaseSQLColumnTypeData:
        setObjectForSQLColumn(value, *column);
        return;
    }
    // Reached when the type is none of the known enumerators, as each case above returns.
    LOG_INTERNAL_INCONSISTENCY();
}

// Number columns give a QVariant even when nothing was set, holding 0 or 0.0. An object column
// that is nil gives an invalid QVariant, as does an unknown property.
QVariant DatabaseObject::valueForProperty(const QString& property) const
{
    const DatabaseSQLColumnDefinition* column = columnForProperty(property);
    if (!column) {
        return QVariant();
    }
    switch (column->type) {
    case DatabaseSQLColumnTypeInt:
        return QVariant(intForSQLColumn(*column));
    case DatabaseSQLColumnTypeDouble:
        return QVariant(doubleForSQLColumn(*column));
    case DatabaseSQLColumnTypeString:
    case DatabaseSQLColumnTypeURL:
    case DatabaseSQLColumnTypeDate:
    case DatabaseSQLColumnTypeData:
        return objectForSQLColumn(*column);
    }
    LOG_INTERNAL_INCONSISTENCY();
    return QVariant();
}

bool DatabaseObject::ownsColumn(const DatabaseSQLColumnDefinition& column, bool objectKind,
    DatabaseSQLColumnType type) const
{
    // A slot is read and written at the column's offset with the column's width: a column of
    // another definition, or of another kind, would reach past or into other values.
    bool owned = false;
    if (m_table && m_storage) {
        // std::less orders unrelated pointers too, which the plain < operator does not promise.
        // The range is half open: with three columns, first + 2 is owned and first + 3 is not. A
        // copy of a column definition is refused, since its address lies outside the list.
        const std::less<const void*> before;
        const DatabaseSQLColumnDefinition* first = m_table->sqlColumns.constData();
        const DatabaseSQLColumnDefinition* end = first + m_table->sqlColumns.size();
        owned = !before(&column, first) && before(&column, end);
    }
    // For objects the exact type is not compared here; the setter checks the value against the
    // column's class instead.
    if (!owned || (objectKind ? !IsObjectType(column.type) : column.type != type)) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

void DatabaseObject::setIntForSQLColumn(int32_t value, const DatabaseSQLColumnDefinition& column)
{
    if (!ownsColumn(column, false, DatabaseSQLColumnTypeInt)) {
        return;
    }
    // An equal value is skipped just while the object is unmodified, so that it does not mark it.
    // The flag is not taken back: going from 5 to 7 and back to 5 leaves the object modified.
    if (!m_modified && value == DatabaseStorageInt(m_storage.get(), column)) {
        return;
    }
    DatabaseStorageSetInt(m_storage.get(), column, value);
    m_modified = true;
}

void DatabaseObject::setDoubleForSQLColumn(double value, const DatabaseSQLColumnDefinition& column)
{
    if (!ownsColumn(column, false, DatabaseSQLColumnTypeDouble)) {
        return;
    }
    // An ordered comparison: NaN equals nothing, so storing NaN always counts as a change.
    if (!m_modified && value == DatabaseStorageDouble(m_storage.get(), column)) {
        return;
    }
    DatabaseStorageSetDouble(m_storage.get(), column, value);
    m_modified = true;
}

void DatabaseObject::setObjectForSQLColumn(const QVariant& value, const DatabaseSQLColumnDefinition& column)
{
    if (!ownsColumn(column, true, column.type)) {
        return;
    }
    const QVariant* stored = ObjectSlot(m_storage.get(), column);
    const bool nil = DatabaseValueIsNil(value);
    if (!nil && !DatabaseValueIsOfClass(value, column.valueClass)) {
        LOG_CONDITION_FAILED(); // a slot must only ever hold its column's type
        return;
    }
    // Clearing an empty slot is no change, whether or not the object was modified before.
    if (nil && !stored) {
        return;
    }
    // Null and empty texts differ, though QString compares them equal: nil was tested first.
    if (!m_modified && !nil && stored && ValuesEqual(*stored, value)) {
        return;
    }
    // This deletes what stored points to, so stored must not be used from here on.
    DatabaseStorageSetObject(m_storage.get(), column, value);
    m_modified = true;
}

// A refused column also gives 0, which the caller cannot tell from a stored 0.
int32_t DatabaseObject::intForSQLColumn(const DatabaseSQLColumnDefinition& column) const
{
    if (!ownsColumn(column, false, DatabaseSQLColumnTypeInt)) {
        return 0;
    }
    return DatabaseStorageInt(m_storage.get(), column);
}

double DatabaseObject::doubleForSQLColumn(const DatabaseSQLColumnDefinition& column) const
{
    if (!ownsColumn(column, false, DatabaseSQLColumnTypeDouble)) {
        return 0.0;
    }
    return DatabaseStorageDouble(m_storage.get(), column);
}

QVariant DatabaseObject::objectForSQLColumn(const DatabaseSQLColumnDefinition& column) const
{
    if (!ownsColumn(column, true, column.type)) {
        return QVariant();
    }
    const QVariant* stored = ObjectSlot(m_storage.get(), column);
    // Returns a copy, so the caller may keep it after the slot changes.
    return stored ? *stored : QVariant();
}

// ---------------------------------------------------------------------------------------------
// Accessor functions

int DynamicIntGetter(const DatabaseObject* self, const char* selector)
{
    const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, false, AccessorKind::Int);
    return column ? self->intForSQLColumn(*column) : 0;
}

void DynamicIntSetter(DatabaseObject* self, const char* selector, int value)
{
    // The lookup goes by setter name here. If it fails it has been logged, and the value is
    // dropped without touching the object.
    if (const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, true, AccessorKind::Int)) {
        self->setIntForSQLColumn(value, *column);
    }
}

double DynamicDoubleGetter(const DatabaseObject* self, const char* selector)
{
    const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, false, AccessorKind::Double);
    return column ? self->doubleForSQLColumn(*column) : 0.0;
}

void DynamicDoubleSetter(DatabaseObject* self, const char* selector, double value)
{
    if (const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, true, AccessorKind::Double)) {
        self->setDoubleForSQLColumn(value, *column);
    }
}

QVariant DynamicObjectGetter(const DatabaseObject* self, const char* selector)
{
    const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, false, AccessorKind::Object);
    return column ? self->objectForSQLColumn(*column) : QVariant();
}

void DynamicObjectSetter(DatabaseObject* self, const char* selector, const QVariant& value)
{
    // The Object kind does not say which class the column takes. setObjectForSQLColumn() still
    // refuses, for example, a QUrl for a text column.
    if (const DatabaseSQLColumnDefinition* column = ColumnWithAccessor(self, selector, true, AccessorKind::Object)) {
        self->setObjectForSQLColumn(value, *column);
    }
}
