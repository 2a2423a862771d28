// The table operations by mapped class and property name: each resolves the class to its
// registry definition (exactly that class, base classes are not tried) and the property to
// its column, then hands everything else on unchanged.
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "Logging.h"

namespace {

// The one place where a class becomes a table. A class that discovery left out, or never saw, has
// no definition; that is logged here and the null result is returned.
DatabaseSQLTable TableOfClass(const QMetaObject& objectClass)
{
    DatabaseSQLTable table = DatabaseSQLTableRegistry::shared().definitionForClass(objectClass);
    if (!table) {
        LOG_CONDITION_FAILED();
    }
    return table;
}

// Matched by property name, case-sensitively; the SQL column name does not count.
const DatabaseSQLColumnDefinition& ColumnOfProperty(const DatabaseSQLTable& table, const QString& property)
{
    // A plain search in column order that stops at the first match. If property fileName is stored
    // in column file_name, then "fileName" finds it, while "filename" and "file_name" do not.
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        if (column.propertyName == property) {
            return column;
        }
    }
    LOG_CONDITION_FAILED();
    // The function returns a reference, so a miss needs an object that outlives the call. This one
    // is shared by all misses and belongs to no table.
    static const DatabaseSQLColumnDefinition kNone;
    return kNone;
}

// For lookups that identify an object by a single value. The test reads the option recorded in the
// mapping and does not ask the database; a column without it is logged and still returned.
const DatabaseSQLColumnDefinition& UniqueColumnOfProperty(const DatabaseSQLTable& table, const QString& property)
{
    const DatabaseSQLColumnDefinition& column = ColumnOfProperty(table, property);
    if (!(column.options & DatabaseSQLColumnOptionUnique)) {
        LOG_CONDITION_FAILED();
    }
    return column;
}

} // namespace

// The row ID needs no column lookup, so the class is all that is resolved here.
bool DatabaseConnection::hasObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    return hasObjectInSQLTableWithSQLRowID(TableOfClass(objectClass), rowID);
}

DatabaseObjectRef DatabaseConnection::fetchObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    return fetchObjectInSQLTableWithSQLRowID(TableOfClass(objectClass), rowID);
}

// The result is an int, unlike the bool of the row ID variant, and is passed on as it comes;
// turning it into a bool here could merge results that callers tell apart.
int DatabaseConnection::hasObjectOfClassWithUniqueProperty(const QMetaObject& objectClass, const QString& property,
    const QVariant& value)
{
    // Resolved once and used twice, for the column search and for the call. The column is a
    // reference into this table's own list, so table and column have to come from the same
    // definition.
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return hasObjectInSQLTableWithUniqueSQLColumn(table, UniqueColumnOfProperty(table, property), value);
}

DatabaseObjectRef DatabaseConnection::fetchObjectOfClassWithUniqueProperty(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return fetchObjectInSQLTableWithUniqueSQLColumn(table, UniqueColumnOfProperty(table, property), value);
}

// Takes any mapped property, unique or not, which is why the result is a list and the column is
// looked up without the test for uniqueness.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithPropertyMatchingValue(
    const QMetaObject& objectClass, const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return fetchObjectsInSQLTableWithSQLColumnMatchingValue(table, ColumnOfProperty(table, property), value);
}

// Only the property is translated. The extra clause and the limit go on untouched, so what an
// empty clause or a limit of 0 means is settled by the table operation.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithPropertyMatchingValues(
    const QMetaObject& objectClass, const QString& property, const QVariantList& values, const QString& extraWhereClause,
    uint64_t limit)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return fetchObjectsInSQLTableWithSQLColumnMatchingValues(table, ColumnOfProperty(table, property), values,
        extraWhereClause, limit);
}

// The clause is SQL text and is not translated: it has to use the column names of the table, which
// can differ from the property names the other methods take.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithSQLWhereClause(
    const QMetaObject& objectClass, const QString& whereClause, uint64_t limit)
{
    return fetchObjectsInSQLTableWithSQLWhereClause(TableOfClass(objectClass), whereClause, limit);
}

// The property belongs to the joined class, not to the class whose objects are fetched. Joining
// albums to photos by a property of the album, for instance, takes the photo class first and the
// album class second.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassJoiningObjectsOfClass(
    const QMetaObject& objectClass, const QMetaObject& joinedClass, const QString& property, const QString& whereClause,
    uint64_t limit)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    const DatabaseSQLTable joinedTable = TableOfClass(joinedClass);
    return fetchObjectsInSQLTableJoiningSQLTable(table, joinedTable, ColumnOfProperty(joinedTable, property),
        whereClause, limit);
}

// The class chooses the definition handed on with the statement; the SQL is neither checked
// against that class nor changed here.
std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsOfClassWithSQL(const QMetaObject& objectClass,
    const QString& sql)
{
    return fetchObjectsInSQLTableWithSQL(TableOfClass(objectClass), sql);
}

uint64_t DatabaseConnection::countObjectsOfClass(const QMetaObject& objectClass)
{
    return countObjectsInSQLTable(TableOfClass(objectClass));
}

// Resolves class and property just as the fetch by matching value does, so the same arguments name
// the same column in both.
uint64_t DatabaseConnection::countObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return countObjectsInSQLTableWithSQLColumnMatchingValue(table, ColumnOfProperty(table, property), value);
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchAllObjectsOfClass(const QMetaObject& objectClass)
{
    return fetchAllObjectsInSQLTable(TableOfClass(objectClass));
}

// Covers the table of exactly this class. A subclass with a definition of its own is not looked
// up, so it needs its own call.
bool DatabaseConnection::deleteAllObjectsOfClass(const QMetaObject& objectClass)
{
    return deleteAllObjectsInSQLTable(TableOfClass(objectClass));
}

bool DatabaseConnection::deleteObjectOfClassWithSQLRowID(const QMetaObject& objectClass, int rowID)
{
    return deleteObjectInSQLTableWithSQLRowID(TableOfClass(objectClass), rowID);
}

// The property need not be unique, so one call can delete several objects; to aim at a single one,
// use the row ID variant.
bool DatabaseConnection::deleteObjectsOfClassWithPropertyMatchingValue(const QMetaObject& objectClass,
    const QString& property, const QVariant& value)
{
    const DatabaseSQLTable table = TableOfClass(objectClass);
    return deleteObjectsInSQLTableWithSQLColumnMatchingValue(table, ColumnOfProperty(table, property), value);
}

// As with the fetch by clause, the text must name SQL columns, not properties.
bool DatabaseConnection::deleteObjectsOfClassWithSQLWhereClause(const QMetaObject& objectClass,
    const QString& whereClause)
{
    return deleteObjectsInSQLTableWithSQLWhereClause(TableOfClass(objectClass), whereClause);
}
