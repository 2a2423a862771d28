/*
 * Describes tables and columns as objects, either around a definition that already exists or by
 * building a new one from columns made at run time. A run-time column starts without a definition;
 * initWithObjectClass checks all its input, copies the mapped class's columns, appends the extra
 * ones, has PrepareSQLTable complete the result and only then ties each extra column to its place
 * in the new table. Finished schema tables share their definition and treat it as read-only.
 */
#include "DatabaseSchema.h"

#include "Description.h"
#include "Logging.h"

// ---------------------------------------------------------------------------------------------
// DatabaseSchemaColumn

DatabaseSchemaColumn::DatabaseSchemaColumn(const QString& name, int32_t type, uint64_t options,
    DatabaseSQLColumn column)
    : m_name(name)
    , m_type(type)
    , m_options(options)
    , m_column(std::move(column))
{
}

// The column must not be null. Its fields are copied out first because the handle is moved in the
// same call that would read them, and the order of argument evaluation is not fixed.
std::shared_ptr<DatabaseSchemaColumn> DatabaseSchemaColumn::initWithSQLColumn(DatabaseSQLColumn column)
{
    const QString name = column->columnName;
    const int32_t type = column->type;
    const uint64_t options = column->options;
    return std::shared_ptr<DatabaseSchemaColumn>(new DatabaseSchemaColumn(name, type, options, std::move(column)));
}

std::shared_ptr<DatabaseSchemaColumn> DatabaseSchemaColumn::initWithName(const QString& name, int32_t type,
    uint64_t options)
{
    // The range test relies on the type values being contiguous from 1 to 6, so a new type has to
    // extend the upper bound. Whether the name is a plain identifier is tested later, by
    // PrepareSQLTable.
    if (name.isEmpty() || type < DatabaseSQLColumnTypeInt || type > DatabaseSQLColumnTypeData) {
        LOG_CONDITION_FAILED();
        return nullptr;
    }
    return std::shared_ptr<DatabaseSchemaColumn>(new DatabaseSchemaColumn(name, type, options, nullptr));
}

QString DatabaseSchemaColumn::description() const
{
    return smartDescription(this);
}

// ---------------------------------------------------------------------------------------------
// DatabaseSchemaTable

std::shared_ptr<DatabaseSchemaTable> DatabaseSchemaTable::schemaTableFromObjectClass(const QMetaObject& objectClass)
{
    // The first use of the registry triggers discovery. A class that was not entered is logged and
    // gives null, so callers have to test the result.
    std::shared_ptr<DatabaseSchemaTable> schemaTable = DatabaseSQLTableRegistry::shared().schemaTableForClass(
        objectClass);
    if (!schemaTable) {
        LOG_CONDITION_FAILED();
    }
    return schemaTable;
}

std::shared_ptr<DatabaseSchemaTable> DatabaseSchemaTable::initWithSQLTable(DatabaseSQLTable table)
{
    std::shared_ptr<DatabaseSchemaTable> schemaTable(new DatabaseSchemaTable);
    schemaTable->m_name = table->name;
    schemaTable->m_statement = table->fetchStatement;
    schemaTable->m_order = table->fetchOrder;
    for (const DatabaseSQLColumnDefinition& column : table->sqlColumns) {
        // The handle refers to the element inside the table's own list, not to a copy, so that
        // list must not change afterwards.
        schemaTable->m_columns.append(DatabaseSchemaColumn::initWithSQLColumn(DatabaseSQLColumn(table, &column)));
    }
    schemaTable->m_class = table->objectClass;
    // Moved last, since the loop and the class assignment above still read through table.
    schemaTable->m_table = std::move(table);
    return schemaTable;
}

std::shared_ptr<DatabaseSchemaTable> DatabaseSchemaTable::initWithName(const QString& name,
    const QString& fetchStatement, const QString& fetchOrder, const DatabaseSchemaColumnList& columns)
{
    // With DatabaseObject itself as the class there is no base definition to look up, so the table
    // consists of the given columns alone.
    return initWithObjectClass(DatabaseObject::staticMetaObject, name, fetchStatement, fetchOrder, columns);
}

std::shared_ptr<DatabaseSchemaTable> DatabaseSchemaTable::initWithObjectClass(const QMetaObject& objectClass,
    const QString& name, const QString& fetchStatement, const QString& fetchOrder,
    const DatabaseSchemaColumnList& extraColumns)
{
    if (!objectClass.inherits(&DatabaseObject::staticMetaObject) || name.isEmpty() || extraColumns.isEmpty()) {
        LOG_CONDITION_FAILED();
        return nullptr;
    }
    // Stays null for plain DatabaseObject; any other class must be registered, since its mapped
    // columns become the first columns of the new table.
    DatabaseSQLTable base;
    if (&objectClass != &DatabaseObject::staticMetaObject) {
        base = DatabaseSQLTableRegistry::shared().definitionForClass(objectClass);
        if (!base) {
            LOG_CONDITION_FAILED();
            return nullptr;
        }
    }
    for (qsizetype i = 0; i < extraColumns.size(); ++i) {
        const std::shared_ptr<DatabaseSchemaColumn>& extra = extraColumns[i];
        // A column serves one table only, and once in it.
        if (!extra || extra->sqlColumn() || extraColumns.indexOf(extra) != i) {
            LOG_CONDITION_FAILED();
            return nullptr;
        }
    }

    auto table = std::make_shared<DatabaseSQLTableDefinition>();
    table->objectClass = &objectClass;
    table->name = name;
    table->fetchStatement = fetchStatement;
    table->fetchOrder = fetchOrder;
    if (base) {
        // Only the descriptive fields are copied; size, offset and value class are left for
        // PrepareSQLTable. As the base columns come first and in the same order, they get the same
        // offsets as in the base definition.
        for (const DatabaseSQLColumnDefinition& column : base->sqlColumns) {
            DatabaseSQLColumnDefinition copy;
            copy.propertyName = column.propertyName;
            copy.type = column.type;
            copy.columnName = column.columnName;
            copy.options = column.options;
            copy.foreignKey = column.foreignKey;
            copy.getter = column.getter;
            copy.setter = column.setter;
            table->sqlColumns.append(copy);
        }
    }
    for (const std::shared_ptr<DatabaseSchemaColumn>& extra : extraColumns) {
        DatabaseSQLColumnDefinition column;
        // One name serves as both property and column: "total" gets getter "total" and setter
        // "setTotal:", which makes the column writable.
        column.propertyName = extra->name();
        column.type = static_cast<DatabaseSQLColumnType>(extra->type());
        column.columnName = extra->name();
        column.options = extra->options();
        column.getter = extra->name().toUtf8();
        column.setter = DatabaseSQLSetterForProperty(extra->name());
        table->sqlColumns.append(column);
    }
    // No extra column has been touched up to here, so after a refusal the caller can still use
    // them for another table.
    if (!PrepareSQLTable(*table)) {
        return nullptr;
    }

    std::shared_ptr<DatabaseSchemaTable> schemaTable(new DatabaseSchemaTable);
    schemaTable->m_name = name;
    schemaTable->m_statement = fetchStatement;
    schemaTable->m_order = fetchOrder;
    schemaTable->m_class = &objectClass;
    schemaTable->m_table = table;
    const qsizetype baseCount = base ? base->sqlColumns.size() : 0;
    for (qsizetype k = 0; k < table->sqlColumns.size(); ++k) {
        // Element addresses are taken only now that the list is complete; an append after this
        // could move the elements and leave the handles dangling.
        DatabaseSQLColumn column(schemaTable->m_table, &table->sqlColumns[k]);
        if (k < baseCount) {
            schemaTable->m_columns.append(DatabaseSchemaColumn::initWithSQLColumn(std::move(column)));
        } else {
            // With 3 base columns, k = 3 and k = 4 pick extras 0 and 1. The caller's own column
            // objects go into the table, and setting their definition marks them as taken for
            // later calls.
            const std::shared_ptr<DatabaseSchemaColumn>& extra = extraColumns[k - baseCount];
            extra->setSqlColumn(std::move(column));
            schemaTable->m_columns.append(extra);
        }
    }
    return schemaTable;
}

QVariantList DatabaseSchemaTable::columnObjects() const
{
    QVariantList objects;
    for (const std::shared_ptr<DatabaseSchemaColumn>& column : m_columns) {
        // The variants hold bare pointers and do not keep the columns alive, so the list is usable
        // only while the columns are owned elsewhere, as by this table.
        objects.append(QVariant::fromValue(static_cast<QObject*>(column.get())));
    }
    return objects;
}

QString DatabaseSchemaTable::description() const
{
    return smartDescription(this);
}
