// How a mapped table is described: its columns, the layout of one object's storage block,
// its create statement and nine statement texts, and the process-wide registry from mapped
// class to definition. The platform mapping of the whole object store is written down in
// DatabaseObject.h.
//
// A definition is built once, then shared read-only (std::shared_ptr<const ...>) by every
// object made from it, by the schema objects that describe it and by the registry. Its texts
// are NUL-terminated UTF-8 buffers at fixed addresses for as long as the definition lives,
// which is what the connections' statement cache keys on.
#pragma once

#include "DatabaseDate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

class DatabaseSchemaTable;

enum DatabaseSQLColumnType : int32_t {
    DatabaseSQLColumnTypeInt = 1,    // int (signed 32-bit), "INTEGER"
    DatabaseSQLColumnTypeDouble = 2, // double, "REAL"
    DatabaseSQLColumnTypeString = 3, // QString, "TEXT"
    DatabaseSQLColumnTypeURL = 4,    // QUrl, "TEXT"
    DatabaseSQLColumnTypeDate = 5,   // DatabaseDate, "REAL"
    DatabaseSQLColumnTypeData = 6,   // QByteArray, "BLOB"
};

enum DatabaseSQLColumnOptions : uint64_t {
    DatabaseSQLColumnOptionUnique = 1,
    DatabaseSQLColumnOptionNotNull = 2,
    DatabaseSQLColumnOptionNoCase = 4,
    DatabaseSQLColumnOptionUTF8Collation = 8,
};

// The slots of DatabaseSQLTableDefinition::sqlStatements.
enum DatabaseSQLStatement : int {
    DatabaseSQLStatementCount = 0,
    DatabaseSQLStatementFetchAll = 1,
    DatabaseSQLStatementExists = 2,
    DatabaseSQLStatementFetchOne = 3,
    DatabaseSQLStatementInsert = 4,
    DatabaseSQLStatementReplace = 5,
    DatabaseSQLStatementUpdate = 6,
    DatabaseSQLStatementDeleteOne = 7,
    DatabaseSQLStatementDeleteAll = 8,
};
inline constexpr int kDatabaseSQLStatementSlotCount = 9;

// The kind of value that stands for a column's values: a number (any arithmetic QVariant)
// for int and double columns, else the exact type of the column.
enum class DatabaseSQLValueClass { Number, String, URL, Date, Data };

// The row id column of every mapped table.
inline constexpr char kDatabaseSQLRowIDColumn[] = "_id_";

struct DatabaseSQLColumnDefinition {
    QString propertyName;
    DatabaseSQLColumnType type = DatabaseSQLColumnTypeInt;
    QString columnName;
    uint64_t options = 0;
    QString foreignKey; // null: none
    // The property's accessor names: "body" and "setBody:"; a null setter for a read-only
    // property, which insert, replace and update never write.
    QByteArray getter;
    QByteArray setter;
    // Filled by PrepareSQLTable.
    uint64_t valueSize = 0;
    int64_t storageOffset = 0;
    DatabaseSQLValueClass valueClass = DatabaseSQLValueClass::Number;

    bool isWritable() const { return !setter.isNull(); }
};

struct DatabaseSQLTableDefinition {
    DatabaseSQLTableDefinition() = default;
    DatabaseSQLTableDefinition(const DatabaseSQLTableDefinition&) = delete;
    DatabaseSQLTableDefinition& operator=(const DatabaseSQLTableDefinition&) = delete;

    // The class of the row objects: a mapped class, or DatabaseObject for a table that a
    // schema table describes without one.
    const QMetaObject* objectClass = nullptr;
    QString name;
    QList<QStringList> propertyIndices; // one index per inner list, over the columns it names
    QString fetchStatement;
    QString fetchOrder; // null: no order
    QList<DatabaseSQLColumnDefinition> sqlColumns;
    // Filled by PrepareSQLTable; null texts for a table without columns.
    uint64_t storageSize = 0;
    QByteArray createStatement;
    std::array<QByteArray, kDatabaseSQLStatementSlotCount> sqlStatements;
    // The schema description of a registry definition (owned by the registry); null for a
    // definition that a schema table built.
    const DatabaseSchemaTable* schemaTable = nullptr;

    uint32_t sqlColumnCount() const { return static_cast<uint32_t>(sqlColumns.size()); }
    const char* statement(DatabaseSQLStatement slot) const
    {
        const QByteArray& text = sqlStatements[static_cast<std::size_t>(slot)];
        return text.isNull() ? nullptr : text.constData();
    }
};

using DatabaseSQLTable = std::shared_ptr<const DatabaseSQLTableDefinition>;

// Fills valueSize, valueClass and storageOffset of each column, storageSize, the create
// statement and the nine statement texts. Only plain identifiers ([A-Za-z_][A-Za-z0-9_]*)
// are accepted as table, column, index column and foreign-key names, since they are written
// into SQL unquoted, and an index must name at least one column. A refusal (at ABORT) gives
// false and leaves every text null, whatever the threshold; a definition that was refused is
// not to be used.
bool PrepareSQLTable(DatabaseSQLTableDefinition& table);

// A NUL-terminated UTF-8 copy of the text, owned by the result; null for a null text.
QByteArray CopyUTF8String(const QString& string);

bool DatabaseSQLIsPlainIdentifier(const QString& name);

// The setter's accessor name of a property: "setBody:" for "body".
QByteArray DatabaseSQLSetterForProperty(const QString& property);

// Mapped class -> definition, filled by mapped-class discovery and never changed afterwards.
class DatabaseSQLTableRegistry {
public:
    // The program's registry: discovery runs once, on the first call from any thread, and
    // every caller waits for it to finish.
    static const DatabaseSQLTableRegistry& shared();

    // The definition of exactly that class (base classes are not tried), or nullptr.
    DatabaseSQLTable definitionForClass(const QMetaObject& objectClass) const;
    std::shared_ptr<DatabaseSchemaTable> schemaTableForClass(const QMetaObject& objectClass) const;

    // In the order discovery entered them.
    QList<DatabaseSQLTable> definitions() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype count() const { return m_entries.size(); }

    void add(DatabaseSQLTable table, std::shared_ptr<DatabaseSchemaTable> schemaTable);

private:
    struct Entry {
        DatabaseSQLTable table;
        std::shared_ptr<DatabaseSchemaTable> schemaTable;
    };
    QList<Entry> m_entries;
    QHash<const QMetaObject*, qsizetype> m_index;
};
