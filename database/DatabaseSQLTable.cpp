/*
 * Turns a table description into what is needed to store and run it: a storage layout for the
 * columns, a CREATE TABLE text and nine statement texts. PrepareSQLTable drives this in a fixed
 * order: old texts are cleared, types are checked while offsets are laid out, names are checked,
 * and only then are texts built, so the text builders can rely on known types and plain names.
 * Parameter numbers follow column positions, which binding code has to match. The registry keeps
 * finished definitions in a list and finds them through a hash from class to list position.
 */
#include "DatabaseSQLTable.h"

#include "Format.h"
#include "Logging.h"

namespace {

// Null for a value outside the enum, which can occur because column types are also cast from plain
// integers. PrepareSQLTable uses that null as its validity test, so CreateText never formats it.
const char* SQLTypeName(DatabaseSQLColumnType type)
{
    switch (type) {
    case DatabaseSQLColumnTypeInt:
        return "INTEGER";
    case DatabaseSQLColumnTypeDouble:
    case DatabaseSQLColumnTypeDate:
        return "REAL";
    case DatabaseSQLColumnTypeString:
    case DatabaseSQLColumnTypeURL:
        return "TEXT";
    case DatabaseSQLColumnTypeData:
        return "BLOB";
    }
    return nullptr;
}

// The default stands for int and double alone: PrepareSQLTable refuses unknown types before it
// calls this.
DatabaseSQLValueClass ValueClassOf(DatabaseSQLColumnType type)
{
    switch (type) {
    case DatabaseSQLColumnTypeString:
        return DatabaseSQLValueClass::String;
    case DatabaseSQLColumnTypeURL:
        return DatabaseSQLValueClass::URL;
    case DatabaseSQLColumnTypeDate:
        return DatabaseSQLValueClass::Date;
    case DatabaseSQLColumnTypeData:
        return DatabaseSQLValueClass::Data;
    default:
        return DatabaseSQLValueClass::Number;
    }
}

// Names go into the texts unquoted, and the create statement is later run by a call that
// runs every statement it holds: anything but a plain identifier could change what it does.
bool RequirePlainIdentifier(const QString& name)
{
    if (!DatabaseSQLIsPlainIdentifier(name)) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

// Every name the texts and the initialisation's index statements are made of, and at least
// one column per index; the indices count for a table without columns too, which still has
// its indices created.
bool HasPlainNames(const DatabaseSQLTableDefinition& table)
{
    if (!RequirePlainIdentifier(table.name)) {
        return false;
    }
    for (const DatabaseSQLColumnDefinition& column : table.sqlColumns) {
        if (!RequirePlainIdentifier(column.columnName)
            || (!column.foreignKey.isNull() && !RequirePlainIdentifier(column.foreignKey))) {
            return false;
        }
    }
    for (const QStringList& index : table.propertyIndices) {
        if (index.isEmpty()) {
            LOG_CONDITION_FAILED(); // its CREATE INDEX would name no column and fail
            return false;
        }
        for (const QString& name : index) {
            if (!RequirePlainIdentifier(name)) {
                return false;
            }
        }
    }
    return true;
}

// Each word group starts with a space, so the result can follow the type name directly and is
// empty for options 0. Options 7 (1 + 2 + 4) give " COLLATE NOCASE UNIQUE NOT NULL".
QString ColumnOptionWords(uint64_t options)
{
    QString words;
    // A column takes one collation, and NOCASE wins when both bits are set. SQLite has no built-in
    // collation called utf8, so the connection must have it registered before the create statement
    // runs.
    if (options & DatabaseSQLColumnOptionNoCase) {
        words += QStringLiteral(" COLLATE NOCASE");
    } else if (options & DatabaseSQLColumnOptionUTF8Collation) {
        words += QStringLiteral(" COLLATE utf8");
    }
    if (options & DatabaseSQLColumnOptionUnique) {
        words += QStringLiteral(" UNIQUE");
    }
    if (options & DatabaseSQLColumnOptionNotNull) {
        words += QStringLiteral(" NOT NULL");
    }
    return words;
}

// "INSERT INTO T (a, c) VALUES (?1, ?3)", parameter k + 1 for column k; with no writable
// column SQLite's own form, since an empty column list does not compile.
QString InsertText(const char* verb, const DatabaseSQLTableDefinition& table)
{
    QStringList names;
    QStringList parameters;
    for (qsizetype k = 0; k < table.sqlColumns.size(); ++k) {
        const DatabaseSQLColumnDefinition& column = table.sqlColumns[k];
        if (column.isWritable()) {
            names.append(column.columnName);
            // The number comes from the position among all columns, not among the writable ones,
            // so skipping a read-only column leaves a gap instead of shifting later parameters.
            // The cast matches %i, since qsizetype is wider than int on 64-bit platforms.
            parameters.append(Format("?%i", static_cast<int>(k + 1)));
        }
    }
    if (names.isEmpty()) {
        return Format("%s INTO %@ DEFAULT VALUES", verb, table.name);
    }
    return Format("%s INTO %@ (%@) VALUES (%@)", verb, table.name, names.join(QStringLiteral(", ")),
        parameters.join(QStringLiteral(", ")));
}

// Column k is parameter k + 2, the row id parameter 1. With no writable column the row id
// is set to itself, which keeps the text valid and writes nothing.
QString UpdateText(const DatabaseSQLTableDefinition& table)
{
    QStringList assignments;
    for (qsizetype k = 0; k < table.sqlColumns.size(); ++k) {
        const DatabaseSQLColumnDefinition& column = table.sqlColumns[k];
        if (column.isWritable()) {
            // With columns a, b, c and b read-only this yields "UPDATE T SET a=?2, c=?4 WHERE
            // _id_=?1". The numbers are one higher than in InsertText, so a binding loop cannot be
            // shared without that shift.
            assignments.append(Format("%@=?%i", column.columnName, static_cast<int>(k + 2)));
        }
    }
    if (assignments.isEmpty()) {
        assignments.append(Format("%s=?1", kDatabaseSQLRowIDColumn));
    }
    return Format("UPDATE %@ SET %@ WHERE %s=?1", table.name, assignments.join(QStringLiteral(", ")),
        kDatabaseSQLRowIDColumn);
}

// Read-only columns are created too; only the writing statements leave them out. AUTOINCREMENT
// keeps SQLite from giving a deleted row's id to a later row.
QString CreateText(const DatabaseSQLTableDefinition& table)
{
    QString text = Format("CREATE TABLE %@ (%s INTEGER PRIMARY KEY AUTOINCREMENT", table.name, kDatabaseSQLRowIDColumn);
    for (const DatabaseSQLColumnDefinition& column : table.sqlColumns) {
        text += Format(", %@ %s", column.columnName, SQLTypeName(column.type)) + ColumnOptionWords(column.options);
    }
    // A second pass is needed because SQLite accepts table constraints only after the last column
    // definition. The foreign key names just a table, so the reference goes to that table's
    // primary key.
    for (const DatabaseSQLColumnDefinition& column : table.sqlColumns) {
        if (!column.foreignKey.isNull()) {
            text += Format(", FOREIGN KEY(%@) REFERENCES %@", column.columnName, column.foreignKey);
        }
    }
    text += QLatin1Char(')');
    return text;
}

} // namespace

bool DatabaseSQLIsPlainIdentifier(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        // Only ASCII counts, so accented letters are refused, as are spaces, quotes and dots. A
        // digit may not come first: "a1" passes, "1a" does not.
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

// Only the first character changes, so "rowCount" gives "setRowCount:". The result is never null,
// and a column that receives it therefore counts as writable.
QByteArray DatabaseSQLSetterForProperty(const QString& property)
{
    // Case mapping by Unicode data alone, not by locale.
    return (QStringLiteral("set") + property.left(1).toUpper() + property.mid(1) + QLatin1Char(':')).toUtf8();
}

QByteArray CopyUTF8String(const QString& string)
{
    // Null and empty stay distinct, because statement() reports a null text as nullptr but an
    // empty one as a valid pointer.
    if (string.isNull()) {
        return QByteArray();
    }
    return string.toUtf8();
}

bool PrepareSQLTable(DatabaseSQLTableDefinition& table)
{
    // A refused definition keeps no texts at all: nothing of it can be run.
    table.createStatement = QByteArray();
    table.sqlStatements = {};
    uint64_t size = 0;
    for (DatabaseSQLColumnDefinition& column : table.sqlColumns) {
        if (!SQLTypeName(column.type)) {
            LOG_INTERNAL_INCONSISTENCY();
            return false;
        }
        // Int columns take 4 bytes of the block, every other type a slot of 8.
        column.valueSize = column.type == DatabaseSQLColumnTypeInt ? 4 : 8;
        column.valueClass = ValueClassOf(column.type);
        // Rounds up to the next multiple of 8 so that each slot starts aligned. Columns int,
        // double, int get offsets 0, 8 and 16, and the storage size ends at 20, without padding
        // after the last one.
        size = (size + 7) & ~uint64_t(7);
        column.storageOffset = static_cast<int64_t>(size);
        size += column.valueSize;
    }
    table.storageSize = size;
    if (!HasPlainNames(table)) {
        return false;
    }
    // A table without columns is accepted, but its texts stay null, so callers must expect nullptr
    // from statement().
    if (table.sqlColumns.isEmpty()) {
        return true;
    }
    // Every text but three extends the fetch statement.
    if (table.fetchStatement.isNull()) {
        LOG_CONDITION_FAILED();
        return false;
    }

    const QString& fetch = table.fetchStatement;
    auto& texts = table.sqlStatements;
    texts[DatabaseSQLStatementCount] = CopyUTF8String(Format("SELECT Count(*) FROM %@", table.name));
    texts[DatabaseSQLStatementFetchAll] = CopyUTF8String(
        table.fetchOrder.isNull() ? fetch : Format("%@ ORDER BY %@", fetch, table.fetchOrder));
    texts[DatabaseSQLStatementExists] = CopyUTF8String(
        Format("SELECT 1 FROM %@ WHERE %s=?1", table.name, kDatabaseSQLRowIDColumn));
    // The fetch statement serves as a prefix, so it must end where a WHERE or ORDER BY clause may
    // follow: "SELECT a FROM T" becomes "SELECT a FROM T WHERE _id_=?1".
    texts[DatabaseSQLStatementFetchOne] = CopyUTF8String(Format("%@ WHERE %s=?1", fetch, kDatabaseSQLRowIDColumn));
    texts[DatabaseSQLStatementInsert] = CopyUTF8String(InsertText("INSERT", table));
    // The row id is not among the inserted columns, so REPLACE displaces an existing row through a
    // conflict on a UNIQUE column, and the new row gets a new id.
    texts[DatabaseSQLStatementReplace] = CopyUTF8String(InsertText("REPLACE", table));
    texts[DatabaseSQLStatementUpdate] = CopyUTF8String(UpdateText(table));
    texts[DatabaseSQLStatementDeleteOne] = CopyUTF8String(
        Format("DELETE FROM %@ WHERE %s=?1", table.name, kDatabaseSQLRowIDColumn));
    texts[DatabaseSQLStatementDeleteAll] = CopyUTF8String(Format("DELETE FROM %@", table.name));
    table.createStatement = CopyUTF8String(CreateText(table));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Registry

DatabaseSQLTable DatabaseSQLTableRegistry::definitionForClass(const QMetaObject& objectClass) const
{
    // The key is the address of the meta-object, which is why a subclass of a mapped class is not
    // found. The value is a position in m_entries, which stays valid when the list grows, as a
    // pointer into it might not.
    const auto found = m_index.constFind(&objectClass);
    return found == m_index.cend() ? nullptr : m_entries[*found].table;
}

std::shared_ptr<DatabaseSchemaTable> DatabaseSQLTableRegistry::schemaTableForClass(const QMetaObject& objectClass) const
{
    const auto found = m_index.constFind(&objectClass);
    return found == m_index.cend() ? nullptr : m_entries[*found].schemaTable;
}

QList<DatabaseSQLTable> DatabaseSQLTableRegistry::definitions() const
{
    QList<DatabaseSQLTable> tables;
    tables.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        tables.append(entry.table);
    }
    return tables;
}

// The table must not be null. Entering a class twice points lookups at the later entry, while
// definitions() still lists both.
void DatabaseSQLTableRegistry::add(DatabaseSQLTable table, std::shared_ptr<DatabaseSchemaTable> schemaTable)
{
    const QMetaObject* objectClass = table->objectClass;
    // The size before the append is the position the new entry will get, so this must come first.
    // The class was read above because the table is moved from below.
    m_index.insert(objectClass, m_entries.size());
    m_entries.append({std::move(table), std::move(schemaTable)});
}
