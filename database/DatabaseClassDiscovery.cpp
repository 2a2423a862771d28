/*
 * Turns a list of class meta-objects into a registry of table definitions, walking Qt's
 * meta-object data instead of a hand-written table list. For each class that passes the filters,
 * the hooks supply the table name, the mapped properties and the column details, while the marked
 * properties supply the column types. A definition is filled first, then prepared, then wrapped in
 * a schema table, and both are handed to the registry together. A class that fails on the way is
 * left out and the loop goes on. The shared registry is built by the first caller and then read by
 * all later ones.
 */
#include "DatabaseClassDiscovery.h"

#include "ClassRegistry.h"
#include "DatabaseObject.h"
#include "DatabaseSchema.h"
#include "Logging.h"

#include <QHash>
#include <QMetaClassInfo>
#include <QMetaProperty>
#include <QSet>

#include <mutex>

namespace {

// Class-info key that marks a property as dynamic; the info's value is the property's name. The
// key may occur several times in one class, once per property.
constexpr char kDynamicPropertyMark[] = "DatabaseDynamicProperty";

bool IsDerivedFromDatabaseObject(const QMetaObject& objectClass)
{
    // Starting at the superclass makes DatabaseObject itself give false. Meta-objects are compared
    // by address, not by class name.
    for (const QMetaObject* base = objectClass.superClass(); base; base = base->superClass()) {
        if (base == &DatabaseObject::staticMetaObject) {
            return true;
        }
    }
    return false;
}

// The dynamic properties of the class and its bases up to DatabaseObject, by name; a name met
// again in a base class takes the base class's declaration.
QHash<QString, QMetaProperty> DynamicProperties(const QMetaObject& objectClass)
{
    QHash<QString, QMetaProperty> recorded;
    for (const QMetaObject* cls = &objectClass; cls && cls != &DatabaseObject::staticMetaObject;
         cls = cls->superClass()) {
        // Collected afresh for each class, so a mark counts only for a property declared in the
        // same class, not for one inherited from a base.
        QSet<QByteArray> marked;
        for (int i = cls->classInfoOffset(); i < cls->classInfoCount(); ++i) {
            const QMetaClassInfo info = cls->classInfo(i);
            if (qstrcmp(info.name(), kDynamicPropertyMark) == 0) {
                marked.insert(QByteArray(info.value()));
            }
        }
        // The offset skips inherited properties; the outer loop reaches those when it gets to the
        // class that declares them.
        for (int i = cls->propertyOffset(); i < cls->propertyCount(); ++i) {
            const QMetaProperty property = cls->property(i);
            if (marked.contains(QByteArray(property.name()))) {
                recorded.insert(QString::fromLatin1(property.name()), property);
            }
        }
    }
    return recorded;
}

// 0 for a type that no column can hold.
DatabaseSQLColumnType ColumnTypeOf(const QMetaProperty& property)
{
    const int typeId = property.metaType().id();
    switch (typeId) {
    case QMetaType::Int:
        return DatabaseSQLColumnTypeInt;
    case QMetaType::Double:
        return DatabaseSQLColumnTypeDouble;
    case QMetaType::QString:
        return DatabaseSQLColumnTypeString;
    case QMetaType::QUrl:
        return DatabaseSQLColumnTypeURL;
    case QMetaType::QByteArray:
        return DatabaseSQLColumnTypeData;
    default:
        // The id of DatabaseDate is assigned when the type is registered at run time, so it cannot
        // be a case label.
        return typeId == qMetaTypeId<DatabaseDate>() ? DatabaseSQLColumnTypeDate : DatabaseSQLColumnType(0);
    }
}

// Gives nullptr as soon as one mapped property cannot be resolved or typed: a class is mapped with
// all its columns or not at all.
std::shared_ptr<DatabaseSQLTableDefinition> DefinitionOfClass(const QMetaObject& objectClass,
    const DatabaseObjectHooks& hooks, const QString& tableName)
{
    auto table = std::make_shared<DatabaseSQLTableDefinition>();
    table->objectClass = &objectClass;
    table->name = tableName;
    table->propertyIndices = hooks.sqlPropertyIndices(objectClass);
    table->fetchStatement = hooks.sqlFetchStatement(objectClass);
    table->fetchOrder = hooks.sqlTableFetchOrder(objectClass);

    const QHash<QString, QMetaProperty> recorded = DynamicProperties(objectClass);
    // Without dynamic properties the definition has no columns, and sqlMappedProperties is not
    // asked.
    if (recorded.isEmpty()) {
        return table;
    }
    // QHash gives its keys in no fixed order, so the column order is the order of the list that
    // the hook returns.
    const QStringList mapped = hooks.sqlMappedProperties(objectClass, recorded.keys());
    for (const QString& name : mapped) {
        const auto found = recorded.constFind(name);
        if (found == recorded.cend()) {
            LOG_CONDITION_FAILED(); // the hook named a property that is not dynamic
            return nullptr;
        }
        DatabaseSQLColumnDefinition column;
        column.propertyName = name;
        column.type = ColumnTypeOf(*found);
        if (column.type == 0) {
            LOG_INTERNAL_INCONSISTENCY();
            return nullptr;
        }
        column.columnName = hooks.sqlColumnNameForProperty(objectClass, name);
        column.options = hooks.sqlColumnOptionsForProperty(objectClass, name);
        column.foreignKey = hooks.sqlForeignKeyForProperty(objectClass, name);
        column.getter = name.toUtf8();
        // A read-only property keeps the setter that a new column definition starts with.
        if (found->isWritable()) {
            column.setter = DatabaseSQLSetterForProperty(name);
        }
        table->sqlColumns.append(column);
    }
    return table;
}

} // namespace

std::unique_ptr<DatabaseSQLTableRegistry> DatabaseDiscoverMappedClasses(const QList<const QMetaObject*>& classes)
{
    auto registry = std::make_unique<DatabaseSQLTableRegistry>();
    for (const QMetaObject* objectClass : classes) {
        // The null test must come first, as the others dereference the pointer. The last test
        // looks in the registry being built, so a class listed twice is mapped once.
        if (!objectClass || !IsDerivedFromDatabaseObject(*objectClass) || registry->definitionForClass(*objectClass)) {
            continue;
        }
        const DatabaseObjectHooks& hooks = DatabaseObjectHooksForClass(*objectClass);
        const QString tableName = hooks.sqlTableName(*objectClass);
        // A null name means unmapped; an empty but non-null name passes this test.
        if (tableName.isNull()) {
            continue;
        }
        if (!DatabaseObjectFactoryForClass(*objectClass)) {
            LOG_CONDITION_FAILED(); // entered without DATABASE_OBJECT_ENTRY: its objects cannot be made
            continue;
        }
        std::shared_ptr<DatabaseSQLTableDefinition> table = DefinitionOfClass(*objectClass, hooks, tableName);
        if (!table) {
            continue;
        }
        if (!PrepareSQLTable(*table)) {
            continue; // refused: the class stays unmapped
        }
        std::shared_ptr<DatabaseSchemaTable> schemaTable = DatabaseSchemaTable::initWithSQLTable(table);
        // Must be set before the next line moves both pointers away. The definition gets a plain
        // pointer here; the owning one goes to the registry.
        table->schemaTable = schemaTable.get();
        registry->add(std::move(table), std::move(schemaTable));
    }
    return registry;
}

const DatabaseSQLTableRegistry& DatabaseSQLTableRegistry::shared()
{
    // Never destroyed: definitions, their texts and their schema tables stay for the whole
    // process, so objects and statement caches can rely on them up to the very end.
    static const DatabaseSQLTableRegistry* registry = nullptr;
    static std::once_flag once;
    // Threads that arrive during discovery wait here until it ends, and a hook that called
    // shared() would wait for itself. Classes entered after this first run are not picked up.
    std::call_once(once, [] { registry = DatabaseDiscoverMappedClasses(ClassRegistry::classes()).release(); });
    return *registry;
}
