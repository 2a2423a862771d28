/*
 * Carries values between SQLite statements and the storage blocks of mapped objects. Going out,
 * the column's type picks the bind call, for a value from a storage block as for a loose QVariant.
 * Coming in, a row's id is checked first, then an object is created and its block filled from the
 * result columns after the id. Text and bytes are bound without a copy, so their source must stay
 * unchanged until the statement is reset and its bindings are cleared. Failures travel as SQLite
 * codes, with DatabaseFailure keeping the first one and its text.
 */
#include "DatabaseRowBinding.h"

#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "Logging.h"

#include <QUrl>

#include <sqlite3.h>

#include <limits>

namespace {

// Failure lines describe a date value by its own text.
const bool kDateDescribed = QMetaType::registerConverter<DatabaseDate, QString>(&DatabaseDate::description);

// What a bound zero-length text or blob points at: a null pointer would bind NULL.
const char kEmpty[] = "";

QVariant StringValue(const char* text)
{
    const QString string = DatabaseStringFromUTF8(text);
    return string.isNull() ? QVariant() : QVariant(string);
}

QVariant URLValue(const char* text)
{
    const QString string = DatabaseStringFromUTF8(text);
    if (string.isNull()) {
        return QVariant();
    }
    // Text the strict parser rejects, such as a "%" without two hex digits after it, reads as no
    // value, just like NULL. A later update of the object then binds NULL in a writable column.
    const QUrl url(string, QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? QVariant(url) : QVariant();
}

// The value must already hold exactly the column's type, since constData() is cast without a
// check. A null pointer means no value and binds NULL whatever the type.
int BindObject(sqlite3_stmt* statement, const QVariant* value, const DatabaseSQLColumnDefinition& column, int parameter)
{
    if (!value) {
        return sqlite3_bind_null(statement, parameter);
    }
    switch (column.type) {
    case DatabaseSQLColumnTypeString: {
        // The stored text itself, in UTF-16, lives until the statement is reset.
        const auto* text = static_cast<const QString*>(value->constData());
        const void* characters = text->isEmpty() ? static_cast<const void*>(kEmpty) : text->constData();
        // The length counts bytes, not UTF-16 units: "abc" has size() 3 and is bound as 6 bytes.
        return sqlite3_bind_text64(statement, parameter, static_cast<const char*>(characters),
            static_cast<sqlite3_uint64>(text->size()) * sizeof(QChar), SQLITE_STATIC, SQLITE_UTF16);
    }
    case DatabaseSQLColumnTypeURL: {
        // A conversion made here: SQLite keeps its own copy.
        const QByteArray text = static_cast<const QUrl*>(value->constData())->toString(QUrl::FullyEncoded).toUtf8();
        return sqlite3_bind_text64(statement, parameter, text.isEmpty() ? kEmpty : text.constData(),
            static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case DatabaseSQLColumnTypeDate:
        return sqlite3_bind_double(statement, parameter,
            static_cast<const DatabaseDate*>(value->constData())->timeIntervalSinceReferenceDate());
    case DatabaseSQLColumnTypeData: {
        // 64-bit length: SQLite refuses what passes its limit (SQLITE_TOOBIG) instead of a
        // 32-bit count wrapping.
        const auto* bytes = static_cast<const QByteArray*>(value->constData());
        return sqlite3_bind_blob64(statement, parameter, bytes->isEmpty() ? kEmpty : bytes->constData(),
            static_cast<sqlite3_uint64>(bytes->size()), SQLITE_STATIC);
    }
    // Number columns do not get here: both callers bind them themselves.
    default:
        LOG_INTERNAL_INCONSISTENCY();
        return SQLITE_MISUSE;
    }
}

} // namespace

// The statement must stand on a row that gives the row id and then the table's columns in
// definition order. Read-only columns are filled too. The modified flag is left to the caller:
// refetchObject clears it, and a new object starts with it clear.
void ReadRowIntoStorage(sqlite3_stmt* statement, std::byte* storage, const DatabaseSQLTableDefinition& table)
{
    for (qsizetype k = 0; k < table.sqlColumns.size(); ++k) {
        const DatabaseSQLColumnDefinition& column = table.sqlColumns[k];
        // Result 0 is the row id, so three columns with k = 0, 1, 2 are read from results 1, 2, 3.
        const int index = static_cast<int>(k + 1);
        switch (column.type) {
        case DatabaseSQLColumnTypeInt:
            // NULL reads as 0, and a wider integer keeps its low 32 bits: 4294967297 becomes 1.
            DatabaseStorageSetInt(storage, column, sqlite3_column_int(statement, index));
            break;
        case DatabaseSQLColumnTypeDouble:
            DatabaseStorageSetDouble(storage, column, sqlite3_column_double(statement, index));
            break;
        case DatabaseSQLColumnTypeString:
            DatabaseStorageSetObject(storage, column,
                StringValue(reinterpret_cast<const char*>(sqlite3_column_text(statement, index))));
            break;
        case DatabaseSQLColumnTypeURL:
            DatabaseStorageSetObject(storage, column,
                URLValue(reinterpret_cast<const char*>(sqlite3_column_text(statement, index))));
            break;
        case DatabaseSQLColumnTypeDate: {
            // By the value's storage class: NULL stands for the sentinel, not for 0.0.
            const double seconds = sqlite3_column_type(statement, index) == SQLITE_NULL
                ? kDatabaseNoDateSentinel
                : sqlite3_column_double(statement, index);
            DatabaseStorageSetObject(storage, column,
                seconds == kDatabaseNoDateSentinel ? QVariant() : QVariant::fromValue(DatabaseDate(seconds)));
            break;
        }
        case DatabaseSQLColumnTypeData: {
            const void* bytes = sqlite3_column_blob(statement, index); // before the length, as SQLite asks
            const int length = sqlite3_column_bytes(statement, index);
            // QByteArray copies the bytes here, because SQLite's pointer does not outlast the next
            // step or reset.
            DatabaseStorageSetObject(storage, column,
                bytes ? QVariant(QByteArray(static_cast<const char*>(bytes), length)) : QVariant());
            break;
        }
        default:
            LOG_INTERNAL_INCONSISTENCY();
            return;
        }
    }
}

// An object column is bound straight from its slot, so the property must not be changed while the
// statement still uses it.
int BindColumnValue(sqlite3_stmt* statement, const std::byte* storage, const DatabaseSQLColumnDefinition& column,
    int parameter)
{
    switch (column.type) {
    case DatabaseSQLColumnTypeInt:
        return sqlite3_bind_int(statement, parameter, DatabaseStorageInt(storage, column));
    case DatabaseSQLColumnTypeDouble:
        return sqlite3_bind_double(statement, parameter, DatabaseStorageDouble(storage, column));
    case DatabaseSQLColumnTypeString:
    case DatabaseSQLColumnTypeURL:
    case DatabaseSQLColumnTypeDate:
    case DatabaseSQLColumnTypeData:
        return BindObject(statement, DatabaseStorageObject(storage, column), column, parameter);
    }
    LOG_INTERNAL_INCONSISTENCY();
    return SQLITE_MISUSE;
}

// Nil binds NULL in an object column but 0 or 0.0 in a number column. The caller's value must
// outlive the statement's use of it, because BindObject may bind its characters or bytes in place.
int BindColumnObject(sqlite3_stmt* statement, const QVariant& value, const DatabaseSQLColumnDefinition& column,
    int parameter)
{
    const bool nil = DatabaseValueIsNil(value);
    if (!nil && !DatabaseValueIsOfClass(value, column.valueClass)) {
        LOG_CONDITION_FAILED();
        return SQLITE_MISUSE;
    }
    switch (column.type) {
    case DatabaseSQLColumnTypeInt:
        return sqlite3_bind_int(statement, parameter, DatabaseIntValue(value));
    case DatabaseSQLColumnTypeDouble:
        return sqlite3_bind_double(statement, parameter, DatabaseDoubleValue(value));
    default:
        return BindObject(statement, nil ? nullptr : &value, column, parameter);
    }
}

// The storage class is tested before the value is read, since sqlite3_column_int64 would turn the
// text "5" into 5. Zero is refused because it marks an object without a row; 2147483647 passes,
// 2147483648 does not.
bool DatabaseIsObjectRowID(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) {
        return false;
    }
    const sqlite3_int64 rowID = sqlite3_column_int64(statement, column);
    return rowID >= std::numeric_limits<int>::min() && rowID <= std::numeric_limits<int>::max() && rowID != 0;
}

std::shared_ptr<DatabaseObject> DatabaseObjectFromRow(sqlite3_stmt* statement, const DatabaseSQLTable& table,
    DatabaseFailure& failure)
{
    if (!DatabaseIsObjectRowID(statement, 0)) {
        failure.setText(SQLITE_RANGE, kDatabaseRowIDRangeText);
        return nullptr;
    }
    std::shared_ptr<DatabaseObject> object = DatabaseObject::initWithSQLTable(table);
    if (!object) {
        // Refused already, and the process went on: the class was never entered.
        failure.setText(SQLITE_MISUSE, kDatabaseNoFactoryText);
        return nullptr;
    }
    // The check above makes this cast lossless.
    object->setSqlRowID(static_cast<int>(sqlite3_column_int64(statement, 0)));
    ReadRowIntoStorage(statement, object->_storage(), *table);
    return object;
}

// Returns SQLITE_DONE, not SQLITE_OK, once the rows run out. A failed step is reported by its code
// alone; only a refused row also fills in failure, which must come in clear because it keeps an
// earlier code. Objects read before a failure stay in results.
int DatabaseSelectObjects(sqlite3_stmt* statement, const DatabaseSQLTable& table, DatabaseObjectList& results,
    DatabaseFailure& failure)
{
    int result = DatabaseStepStatement(statement);
    while (result == SQLITE_ROW) {
        DatabaseObjectRef object = DatabaseObjectFromRow(statement, table, failure);
        if (!object) {
            return failure.code;
        }
        results.append(std::move(object));
        result = DatabaseStepStatement(statement);
    }
    return result;
}

int DatabaseConnection::_executeSelectStatement(sqlite3_stmt* statement, const DatabaseSQLTable& table,
    DatabaseObjectList& results)
{
    DatabaseFailure failure;
    return DatabaseSelectObjects(statement, table, results, failure);
}

QByteArray DatabaseErrorText(sqlite3* database, int code)
{
    // The connection's message is used only while it still concerns this failure. Comparing low
    // bytes matches extended codes with their primary one: 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    if ((sqlite3_errcode(database) & 0xff) == (code & 0xff)) {
        return QByteArray(sqlite3_errmsg(database));
    }
    if (code == SQLITE_RANGE) {
        return QByteArray(kDatabaseRowIDRangeText); // SQLite's own text speaks of column indices
    }
    return QByteArray(sqlite3_errstr(code));
}

// The first failure wins and 0 is ignored, so callers can pass each result without testing it.
// SQLITE_DONE is not 0 and would count as a failure, so callers map it to SQLITE_OK first. The
// text is copied at once, as the next SQLite call may replace it.
void DatabaseFailure::set(sqlite3* database, int failed)
{
    if (code == 0 && failed != 0) {
        code = failed;
        text = DatabaseErrorText(database, failed);
    }
}

void DatabaseFailure::setText(int failed, const char* failureText)
{
    if (code == 0 && failed != 0) {
        code = failed;
        text = QByteArray(failureText);
    }
}

void DatabaseFailure::setCompileFailure(sqlite3* database)
{
    // A missing statement is a failure even if the connection reports none; set() would ignore
    // SQLITE_OK, and the caller would go on as if nothing had failed.
    const int compiled = sqlite3_errcode(database);
    set(database, compiled == SQLITE_OK ? SQLITE_ERROR : compiled);
}

DatabaseCachedStatementUse::~DatabaseCachedStatementUse()
{
    if (m_statement) {
        // Resetting ends the run, including one left on a row as in refetchObject, but keeps the
        // bindings. Clearing them drops the pointers into the object's values before the cached
        // statement is used again.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

DatabaseCallStatement::DatabaseCallStatement(sqlite3* database, const QByteArray& text)
{
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the text is compiled; with no tail pointer, whatever follows it
    // is ignored.
    m_result = sqlite3_prepare_v2(database, text.constData(), -1, &statement, nullptr);
    m_statement.reset(statement);
    if (m_result == SQLITE_OK && !m_statement) {
        m_result = SQLITE_MISUSE; // a text without a statement
    }
}
