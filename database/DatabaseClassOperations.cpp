// The table operations by mapped class and property name: each resolves the class to its
// registry definition (exactly that class, base classes are not tried) and the property to
// its column, then hands everything else on unchanged. A class or property that cannot be
// resolved is refused at ABORT and the operation gives its failure value without running.
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "Logging.h"

namespace {

// Gives a null table for a class that is not mapped. The failure is logged here, so callers test
// the result without logging again.
DatabaseSQLTable TableOfClass(const QMetaObject& objectClass)
{
    DatabaseSQLTable table = DatabaseSQLTableRegistry::shared().definitionForClass(objectClass);
    if (!table) {
        LOG_CONDITION_FAILED();
    }
    return table;
}

// Matched by property name, case-sensitively; the SQL column name does not count. nullptr for
// no table or no such column.
const DatabaseSQLColumnDefinition* ColumnOfProperty(const DatabaseSQLTable& table, const QString& property)
{
    // Silent, because TableOfClass has already logged the missing table; one refusal gives one log
    // line.
    if (!table) {
        return nullptr;
    }
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        if (column.propertyName == property) {
            // Points into the definition's own column list, not at a copy, so the list must not
            // change while a caller uses the result.
            return &column;
        }
    }
    LOG_CONDITION_FAILED();
    return nullptr;
}

// For operations that expect at most one object per value: a column that exists but lacks the
// unique option is refused like a missing one.
const DatabaseSQLColumnDefinition* UniqueColumnOfProperty(const DatabaseSQLTable& table, const QString& property)
{
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(table, property);
    // The options are bit flags, so a unique column may carry others as well. A null column was
    // dealt with in ColumnOfProperty and passes through without a second log line.
    if (column && !(column->options & DatabaseSQLColumnOptionUnique)) {
        LOG_CONDITION_FAILED();
        return nullptr;
    }
    return column;
}

} // namespace

// False also stands for an unmapped class, so it does not by itself show that the row is absent.
bool DatabaseConnection::hasObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table && hasObjectInSQLTableWithSQLRowID(table, rowID);
}

// The null reference returned for an unmapped class is the same kind of value a caller must
// already test for before using the object.
DatabaseObjectRef DatabaseConnection::fetchObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table ? fetchObjectInSQLTableWithSQLRowID(table, rowID) : nullptr;
}

// The int of the table operation is passed through as it is, not reduced to a bool; 0 is the value
// for a refused class or property, including a property that is not unique.
int DatabaseConnection::hasObjectOfClassWithUniqueProperty(const QMetaObject& objectClass, const QString& property,
    const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = UniqueColumnOfProperty(table, property);
    // Testing column is enough: it is null whenever table is.
    return column ? hasObjectInSQLTableWithUniqueSQLColumn(table, *column, value) : 0;
}

// Resolves exactly as hasObjectOfClassWithUniqueProperty does, so both accept the same classes and
// properties.
DatabaseObjectRef DatabaseConnection::fetchObjectOfClassWithUniqueProperty(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = UniqueColumnOfProperty(table, property);
    return column ? fetchObjectInSQLTableWithUniqueSQLColumn(table, *column, value) : nullptr;
}

// The property need not be unique here. A refusal gives nullopt rather than an empty list, so it
// cannot be taken for a search without matches.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithPropertyMatchingValue(
    const QMetaObject& objectClass, const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(table, property);
    if (!column) {
        return std::nullopt;
    }
    return fetchObjectsInSQLTableWithSQLColumnMatchingValue(table, *column, value);
}

// The values, the extra clause and the limit are not looked at here; an empty list of values or a
// limit of 0 means whatever the table operation makes of it.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithPropertyMatchingValues(
    const QMetaObject& objectClass, const QString& property, const QVariantList& values,
    const QString& extraWhereClause, uint64_t limit)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(table, property);
    if (!column) {
        return std::nullopt;
    }
    return fetchObjectsInSQLTableWithSQLColumnMatchingValues(table, *column, values, extraWhereClause, limit);
}

// With no property to resolve, the class is all that is checked; column names inside the clause
// are SQL names and are not translated from property names.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithSQLWhereClause(
    const QMetaObject& objectClass, const QString& whereClause, uint64_t limit)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    if (!table) {
        return std::nullopt;
    }
    return fetchObjectsInSQLTableWithSQLWhereClause(table, whereClause, limit);
}

// The property belongs to joinedClass, not to objectClass: for objects of class A joined with
// class B, it is looked up among B's columns, and a property found only in A is refused.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassJoiningObjectsOfClass(
    const QMetaObject& objectClass, const QMetaObject& joinedClass, const QString& property, const QString& whereClause,
    uint64_t limit)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    // The second lookup is skipped once the first has failed, which keeps the refusal to one log
    // line.
    const DatabaseSQLTable joinedTable = table ? TableOfClass(joinedClass) : nullptr;
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(joinedTable, property);
    // Covers three failures at once: either class unmapped, or the property missing from the
    // joined class.
    if (!column) {
        return std::nullopt;
    }
    return fetchObjectsInSQLTableJoiningSQLTable(table, joinedTable, *column, whereClause, limit);
}

// The class decides which table definition the rows are read with; the statement itself goes on
// unread.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithSQL(const QMetaObject& objectClass,
    const QString& sql)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    if (!table) {
        return std::nullopt;
    }
    return fetchObjectsInSQLTableWithSQL(table, sql);
}

// An unmapped class counts as 0, so a caller that must tell it from an empty table needs another
// check.
uint64_t DatabaseConnection::countObjectsOfClass(const QMetaObject& objectClass)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table ? countObjectsInSQLTable(table) : 0;
}

uint64_t DatabaseConnection::countObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(table, property);
    return column ? countObjectsInSQLTableWithSQLColumnMatchingValue(table, *column, value) : 0;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchAllObjectsOfClass(const QMetaObject& objectClass)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    if (!table) {
        return std::nullopt;
    }
    return fetchAllObjectsInSQLTable(table);
}

// The && keeps the deletion from running with a null table; false then means that nothing was
// attempted.
bool DatabaseConnection::deleteAllObjectsOfClass(const QMetaObject& objectClass)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table && deleteAllObjectsInSQLTable(table);
}

bool DatabaseConnection::deleteObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table && deleteObjectInSQLTableWithSQLRowID(table, rowID);
}

// A mistyped property name, even one that differs only in case, deletes nothing: the null column
// stops the call before the table operation.
bool DatabaseConnection::deleteObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLColumnDefinition* column = ColumnOfProperty(table, property);
    return column && deleteObjectsInSQLTableWithSQLColumnMatchingValue(table, *column, value);
}

// The clause is handed on as given, even when null or empty; only the class is checked before rows
// are deleted.
bool DatabaseConnection::deleteObjectsOfClassWithSQLWhereClause(const QMetaObject& objectClass,
    const QString& whereClause)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return table && deleteObjectsInSQLTableWithSQLWhereClause(table, whereClause);
}
