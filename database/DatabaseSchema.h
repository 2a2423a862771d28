// Mapped tables described as objects: a column (SQL name, type, options) and a table (name,
// fetch statement, fetch order, columns, row class and the definition behind it). Every
// registry definition carries one; a caller may also describe a table that no class declares,
// or a mapped class's table with extra columns, and the schema table then builds and owns a
// complete definition of its own.
#pragma once

#include "DatabaseObject.h"
#include "DatabaseSQLTable.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class DatabaseSchemaColumn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(quint64 options READ options)

public:
    // Describes that column of a definition: its column name, type and options.
    static std::shared_ptr<DatabaseSchemaColumn> initWithSQLColumn(DatabaseSQLColumn column);
    // A free column, not yet part of any table. An empty name or a type outside 1 to 6 is a
    // broken precondition.
    static std::shared_ptr<DatabaseSchemaColumn> initWithName(const QString& name, int32_t type, uint64_t options);

    QString name() const { return m_name; }
    int32_t type() const { return m_type; }
    quint64 options() const { return m_options; }
    // The column definition this object describes or was made into; it keeps that definition
    // alive. A column stays bound for good, so it can serve one schema table only.
    const DatabaseSQLColumn& sqlColumn() const { return m_column; }
    void setSqlColumn(DatabaseSQLColumn column) { m_column = std::move(column); }

    QString description() const;

private:
    DatabaseSchemaColumn(const QString& name, int32_t type, uint64_t options, DatabaseSQLColumn column);

    QString m_name;
    int32_t m_type;
    uint64_t m_options;
    DatabaseSQLColumn m_column;
};

using DatabaseSchemaColumnList = QList<std::shared_ptr<DatabaseSchemaColumn>>;

class DatabaseSchemaTable : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString fetchStatement READ fetchStatement)
    Q_PROPERTY(QString fetchOrder READ fetchOrder)
    Q_PROPERTY(QVariantList columns READ columnObjects)

public:
    // The schema table of a mapped class's registry definition; an unmapped class is a
    // broken precondition.
    static std::shared_ptr<DatabaseSchemaTable> schemaTableFromObjectClass(const QMetaObject& objectClass);

    // Describes a definition (discovery makes one per mapped class).
    static std::shared_ptr<DatabaseSchemaTable> initWithSQLTable(DatabaseSQLTable table);

    // A table of plain DatabaseObject rows over the given free columns.
    static std::shared_ptr<DatabaseSchemaTable> initWithName(const QString& name, const QString& fetchStatement,
        const QString& fetchOrder, const DatabaseSchemaColumnList& columns);

    // A new definition: the mapped columns of objectClass (none for DatabaseObject), then the
    // extra columns, each writable and named alike as property and column. Broken
    // preconditions: a class not derived from DatabaseObject, an unmapped class, an empty
    // name, no extra columns, an extra column already bound to a table.
    static std::shared_ptr<DatabaseSchemaTable> initWithObjectClass(const QMetaObject& objectClass, const QString& name,
        const QString& fetchStatement, const QString& fetchOrder, const DatabaseSchemaColumnList& extraColumns);

    QString name() const { return m_name; }
    QString fetchStatement() const { return m_statement; }
    QString fetchOrder() const { return m_order; }
    const DatabaseSchemaColumnList& columns() const { return m_columns; }
    const QMetaObject& objectClass() const { return *m_class; }
    const DatabaseSQLTable& sqlTable() const { return m_table; }

    QString description() const;

private:
    DatabaseSchemaTable() = default;

    // The columns as the description lists them.
    QVariantList columnObjects() const;

    QString m_name;
    QString m_statement;
    QString m_order;
    DatabaseSchemaColumnList m_columns;
    const QMetaObject* m_class = nullptr;
    DatabaseSQLTable m_table;
};
