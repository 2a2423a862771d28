#include "DatabaseConnection.h"

#include "DatabaseSQLTable.h"
#include "Description.h"
#include "Logging.h"
#include "UniqueHandle.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMetaProperty>
#include <QVarLengthArray>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

void FinalizeStatementCallBack(sqlite3_stmt* statement)
{
    sqlite3_finalize(statement);
}

namespace {

using StatementHandle = UniqueHandle<sqlite3_stmt, FinalizeStatementCallBack>;

using BackupHandle = UniqueHandle<sqlite3_backup, sqlite3_backup_finish>;

constexpr int kBusyRetryCount = 5;
constexpr int kBusyRetryMilliseconds = 20;

// The class initialiser: SQLite must be usable from several threads (a connection moves to
// the export thread), and mapped-class discovery must have run before any connection exists.
void InitializeClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_threadsafe() == 0) {
            LOG_CONDITION_FAILED();
        }
        DatabaseSQLTableRegistry::shared();
    });
}

using UTF16Buffer = QVarLengthArray<UChar, 256>;

// False when the bytes are not valid UTF-8.
bool DecodeUTF8(const char* bytes, int length, UTF16Buffer& out)
{
    // A UTF-8 text never has more UTF-16 units than bytes.
    out.resize(length);
    UErrorCode error = U_ZERO_ERROR;
    int32_t decoded = 0;
    u_strFromUTF8(out.data(), length, &decoded, bytes, length, &error);
    if (U_FAILURE(error)) {
        return false;
    }
    out.resize(decoded);
    return true;
}

const void* ThreadIdentifier()
{
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pthread_self()));
}

bool IsIntegerKey(const QVariant& key)
{
    switch (key.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool IsFloatingKey(const QVariant& key)
{
    return key.typeId() == QMetaType::Double || key.typeId() == QMetaType::Float;
}

// The integer a floating-point key stands for, when it is a whole number in range.
std::optional<qint64> WholeNumber(double value)
{
    // 2^63 is the first double past the range; every double below it in magnitude converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isfinite(value) && std::trunc(value) == value && value >= -kLimit && value < kLimit) {
        return static_cast<qint64>(value);
    }
    return std::nullopt;
}

// How one raw SQL statement is run; RowKind says what a row is and how it is filled.
template <typename RowKind>
class RawSQLRun {
public:
    using Row = typename RowKind::Row;

    RawSQLRun(sqlite3* database, const QString& sql, RowKind kind)
        : m_database(database)
        , m_sql(sql)
        , m_kind(kind)
    {
    }

    // Calls store(row, key) for each row; false after the failure line.
    template <typename Store>
    bool run(const QByteArray* key, Store store)
    {
        if (m_sql.isNull()) {
            LOG_CONDITION_FAILED();
            return false;
        }
        const QByteArray text = m_sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(m_database, text.constData(), -1, &raw, nullptr);
        StatementHandle statement(raw);
        if (prepared != SQLITE_OK) {
            LOG_ERROR("Failed preparing raw SQL statement \"%@\": %s (%i)", m_sql, sqlite3_errmsg(m_database),
                prepared);
            return false;
        }
        int result;
        while ((result = DatabaseStepStatement(statement.get())) == SQLITE_ROW) {
            // A row the row class cannot take was refused: no result, not one with holes.
            std::optional<Row> made = m_kind.newRow();
            if (!made) {
                return false;
            }
            Row& row = *made;
            QVariant rowKey;
            const int count = sqlite3_column_count(statement.get());
            for (int column = 0; column < count; ++column) {
                QVariant value = DatabaseColumnValue(statement.get(), column);
                const char* name = sqlite3_column_name(statement.get(), column);
                if (!name) {
                    name = "";
                }
                if (key && std::strcmp(name, key->constData()) == 0) {
                    rowKey = std::move(value);
                } else if (!m_kind.setColumn(row, name, std::move(value))) {
                    return false;
                }
            }
            store(std::move(row), std::move(rowKey));
        }
        if (result != SQLITE_DONE) {
            LOG_ERROR("Failed executing raw SQL statement \"%@\": %s (%i)", m_sql, sqlite3_errmsg(m_database), result);
            return false;
        }
        return true;
    }

    std::optional<QList<Row>> list()
    {
        QList<Row> rows;
        if (!run(nullptr, [&rows](Row&& row, QVariant&&) { rows.append(std::move(row)); })) {
            return std::nullopt;
        }
        return rows;
    }

    std::optional<RawSQLKeyedRows<Row>> keyed(const QString& primaryKey)
    {
        RawSQLKeyedRows<Row> rows;
        // A null name names no column: every row then lacks its key.
        const QByteArray key = primaryKey.toUtf8();
        auto store = [&rows, this](Row&& row, QVariant&& rowKey) {
            if (!rowKey.isValid()) {
                return;
            }
            if (m_kind.isNothing(row)) {
                rows.erase(rowKey);
            } else {
                rows.insert_or_assign(std::move(rowKey), std::move(row));
            }
        };
        if (!run(primaryKey.isNull() ? nullptr : &key, store)) {
            return std::nullopt;
        }
        return rows;
    }

private:
    sqlite3* m_database;
    const QString& m_sql;
    RowKind m_kind;
};

// A dictionary per row: a column without a value has no entry (and removes an earlier one
// of the same name).
struct DictionaryRowKind {
    using Row = QVariantMap;
    std::optional<Row> newRow() const { return Row(); }
    bool setColumn(Row& row, const char* name, QVariant&& value) const
    {
        const QString key = QString::fromUtf8(name);
        if (value.isValid()) {
            row.insert(key, std::move(value));
        } else {
            row.remove(key);
        }
        return true;
    }
    bool isNothing(const Row&) const { return false; }
};

// A new object of the row class per row, each column set under its name.
struct ObjectRowKind {
    using Row = RawSQLRowObject;
    const QMetaObject* rowClass;

    std::optional<Row> newRow() const
    {
        QObject* object = rowClass->inherits(&QObject::staticMetaObject) ? rowClass->newInstance() : nullptr;
        if (!object) {
            LOG_CONDITION_FAILED(); // not a QObject class with a Q_INVOKABLE default constructor
            return std::nullopt;
        }
        return Row(object);
    }
    bool setColumn(Row& row, const char* name, QVariant&& value) const
    {
        const QMetaObject* metaObject = row->metaObject();
        const int index = metaObject->indexOfProperty(name);
        if (index < 0 || !metaObject->property(index).isWritable()) {
            // A column the row class cannot take: the query does not fit its class.
            LOG_CONDITION_FAILED();
            return false;
        }
        // No value resets the property; a value that does not convert to the property's
        // type leaves it as it is.
        metaObject->property(index).write(row.get(), value);
        return true;
    }
    bool isNothing(const Row&) const { return false; }
};

// Without a row class a row is its last value that is not the key.
struct ValueRowKind {
    using Row = QVariant;
    std::optional<Row> newRow() const { return QVariant::fromValue(nullptr); }
    bool setColumn(Row& row, const char*, QVariant&& value) const
    {
        row = std::move(value);
        return true;
    }
    bool isNothing(const Row& row) const { return !row.isValid(); }
};

} // namespace

// A value by its storage class in this row. INTEGER keeps all 64 bits: a query's large
// values (sizes, identifiers, Unix times in milliseconds) must not wrap.
QVariant DatabaseColumnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const QString text = DatabaseStringFromUTF8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        return text.isNull() ? QVariant() : QVariant(text);
    }
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement, column);
        if (!bytes) {
            return QVariant(); // SQLite gives no pointer for an empty blob
        }
        return QVariant(QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

std::size_t RawSQLKeyHash::operator()(const QVariant& key) const
{
    if (IsIntegerKey(key)) {
        return qHash(key.toLongLong());
    }
    if (IsFloatingKey(key)) {
        const double value = key.toDouble();
        if (const std::optional<qint64> whole = WholeNumber(value)) {
            return qHash(*whole);
        }
        return qHash(value);
    }
    switch (key.typeId()) {
    case QMetaType::QString:
        return qHash(key.toString());
    case QMetaType::QByteArray:
        return qHash(key.toByteArray());
    default:
        return qHash(key.typeId());
    }
}

bool RawSQLKeyEqual::operator()(const QVariant& a, const QVariant& b) const
{
    const bool aInteger = IsIntegerKey(a);
    const bool bInteger = IsIntegerKey(b);
    const bool aFloating = IsFloatingKey(a);
    const bool bFloating = IsFloatingKey(b);
    if ((aInteger || aFloating) && (bInteger || bFloating)) {
        if (aInteger && bInteger) {
            return a.toLongLong() == b.toLongLong();
        }
        if (aFloating && bFloating) {
            return a.toDouble() == b.toDouble();
        }
        const qint64 integer = aInteger ? a.toLongLong() : b.toLongLong();
        const std::optional<qint64> whole = WholeNumber(aFloating ? a.toDouble() : b.toDouble());
        return whole && *whole == integer;
    }
    if (aInteger || aFloating || bInteger || bFloating || a.typeId() != b.typeId()) {
        return false;
    }
    return a == b;
}

// ---------------------------------------------------------------------------------------------
// Free functions

QString DatabaseStringFromUTF8(const char* text)
{
    if (!text) {
        return QString();
    }
    UTF16Buffer characters;
    if (!DecodeUTF8(text, static_cast<int>(std::strlen(text)), characters)) {
        return QString();
    }
    if (characters.isEmpty()) {
        return QStringLiteral(""); // an empty text is a value, not nil
    }
    return QString(reinterpret_cast<const QChar*>(characters.constData()), characters.size());
}

int DatabaseStepStatement(sqlite3_stmt* statement)
{
    int result = sqlite3_step(statement);
    for (int retries = 0; result == SQLITE_BUSY && retries < kBusyRetryCount; ++retries) {
        LOG_VERBOSE("SQLite database is busy: trying again in %i ms (thread = %p | statement = %p | retries = %i)",
            kBusyRetryMilliseconds, ThreadIdentifier(), static_cast<const void*>(statement), retries);
        usleep(kBusyRetryMilliseconds * 1000);
        result = sqlite3_step(statement);
    }
    return result;
}

OpenedSQLiteDatabase OpenSQLiteDatabase(const QString& path, int flags)
{
    // No path: the empty name, a private temporary database.
    const QByteArray name = path.isNull() ? QByteArray("") : QFile::encodeName(path);
    sqlite3* handle = nullptr;
    OpenedSQLiteDatabase opened;
    opened.result = sqlite3_open_v2(name.constData(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    opened.handle.reset(handle);
    if (opened.result == SQLITE_OK) {
        opened.result = sqlite3_create_collation(handle, "utf8", SQLITE_UTF8, nullptr, UTF8CollationCompare);
    }
    if (opened.result == SQLITE_OK) {
        opened.result = sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    return opened;
}

int UTF8CollationCompare(void*, int length1, const void* bytes1, int length2, const void* bytes2)
{
    UTF16Buffer text1;
    UTF16Buffer text2;
    const bool valid1 = DecodeUTF8(static_cast<const char*>(bytes1), length1, text1);
    const bool valid2 = DecodeUTF8(static_cast<const char*>(bytes2), length2, text2);
    int order;
    if (valid1 && valid2) {
        UErrorCode error = U_ZERO_ERROR;
        order = u_strCaseCompare(text1.constData(), static_cast<int32_t>(text1.size()), text2.constData(),
            static_cast<int32_t>(text2.size()), U_FOLD_CASE_DEFAULT, &error);
    } else if (valid1 != valid2) {
        // Such texts are never stored by the program itself; they sort after all others.
        order = valid1 ? -1 : 1;
    } else {
        order = std::memcmp(bytes1, bytes2, static_cast<std::size_t>(std::min(length1, length2)));
        if (order == 0) {
            order = length1 - length2;
        }
    }
    return (order > 0) - (order < 0);
}

// ---------------------------------------------------------------------------------------------
// DatabaseConnection

struct DatabaseConnection::Private {
    // The handle comes first so that it is closed last: sqlite3_close refuses a connection
    // that still has statements, and the cache below is destroyed before it.
    SQLiteHandle database;

    struct CachedStatement {
        QByteArray text;
        StatementHandle statement;
    };
    // Found by the address of the text; the copy of the text tells a statement of a freed
    // text from one of a later text at the same address.
    std::unordered_map<const char*, CachedStatement> statements;
};

DatabaseConnection::DatabaseConnection()
    : d(std::make_unique<Private>())
{
    InitializeClass();
}

DatabaseConnection::~DatabaseConnection() = default;

std::shared_ptr<DatabaseConnection> DatabaseConnection::initWithDatabaseAtPath(const QString& path, bool readWrite)
{
    std::shared_ptr<DatabaseConnection> connection(new DatabaseConnection);
    if (!connection->openDatabaseAtPath(path, readWrite)) {
        return nullptr;
    }
    return connection;
}

bool DatabaseConnection::openDatabaseAtPath(const QString& path, bool readWrite)
{
    auto [opened, result] = OpenSQLiteDatabase(path, readWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    d->database = std::move(opened);
    sqlite3* const handle = d->database.get();
    if (result == SQLITE_OK) {
        // SQLite reads the file only when a statement first needs it; a file that is no
        // database must fail here, where the caller expects it, not on its first query. Any
        // other answer (a lock held elsewhere, say) is left to the statements that follow.
        const int check = sqlite3_exec(handle, "SELECT 1 FROM sqlite_master LIMIT 0", nullptr, nullptr, nullptr);
        if (check == SQLITE_NOTADB) {
            result = check;
        }
    }
    if (result != SQLITE_OK) {
        LOG_ERROR("Failed opening database at \"%@\": %s (%i)", path, sqlite3_errmsg(handle), result);
        return false;
    }
    return true;
}

std::optional<QList<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString& sql)
{
    return executeRawSQLStatement(sql, kRawSQLDictionaryRows);
}

std::optional<QList<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString& sql, RawSQLDictionaryRows)
{
    return RawSQLRun(d->database.get(), sql, DictionaryRowKind()).list();
}

std::optional<RawSQLKeyedRows<QVariantMap>> DatabaseConnection::executeRawSQLStatement(const QString& sql,
    RawSQLDictionaryRows, const QString& primaryKey)
{
    return RawSQLRun(d->database.get(), sql, DictionaryRowKind()).keyed(primaryKey);
}

std::optional<QList<RawSQLRowObject>> DatabaseConnection::executeRawSQLStatement(const QString& sql,
    const QMetaObject& rowClass)
{
    return RawSQLRun(d->database.get(), sql, ObjectRowKind{&rowClass}).list();
}

std::optional<RawSQLKeyedRows<RawSQLRowObject>> DatabaseConnection::executeRawSQLStatement(const QString& sql,
    const QMetaObject& rowClass, const QString& primaryKey)
{
    return RawSQLRun(d->database.get(), sql, ObjectRowKind{&rowClass}).keyed(primaryKey);
}

std::optional<QList<QVariant>> DatabaseConnection::executeRawSQLStatement(const QString& sql, RawSQLValueRows)
{
    return RawSQLRun(d->database.get(), sql, ValueRowKind()).list();
}

std::optional<RawSQLKeyedRows<QVariant>> DatabaseConnection::executeRawSQLStatement(const QString& sql, RawSQLValueRows,
    const QString& primaryKey)
{
    return RawSQLRun(d->database.get(), sql, ValueRowKind()).keyed(primaryKey);
}

bool DatabaseConnection::executeRawSQLStatements(const QString& sql)
{
    if (sql.isNull()) {
        LOG_CONDITION_FAILED();
        return false;
    }
    sqlite3* database = d->database.get();
    const QByteArray text = sql.toUtf8();
    const char* remaining = text.constData();
    bool first = true;
    while (*remaining) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int prepared = sqlite3_prepare_v2(database, remaining, -1, &raw, &tail);
        StatementHandle statement(raw);
        if (prepared != SQLITE_OK) {
            LOG_ERROR("Failed preparing raw SQL statements \"%@\": %s (%i)", sql, sqlite3_errmsg(database), prepared);
            return false;
        }
        // After the first statement, a stretch that holds none (white space, a comment, a lone
        // semicolon) is passed over: there is nothing in it to run.
        if (statement || first) {
            int result;
            do {
                result = DatabaseStepStatement(statement.get());
            } while (result == SQLITE_ROW);
            if (result != SQLITE_DONE) {
                LOG_ERROR("Failed executing raw SQL statements \"%@\": %s (%i)", sql, sqlite3_errmsg(database), result);
                return false;
            }
        }
        first = false;
        if (!tail || tail == remaining) {
            break;
        }
        remaining = tail;
    }
    return true;
}

bool DatabaseConnection::vacuum()
{
    return executeRawSQLStatements(QStringLiteral("VACUUM"));
}

bool DatabaseConnection::backupToNewDatabaseAtPath(const QString& path)
{
    const auto [target, opened] = OpenSQLiteDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* const raw = target.get();
    if (opened != SQLITE_OK) {
        LOG_ERROR("Failed opening database at \"%@\": %s (%i)", path, sqlite3_errmsg(raw), opened);
        return false;
    }
    if (BackupHandle backup{sqlite3_backup_init(raw, "main", d->database.get(), "main")}) {
        sqlite3_backup_step(backup.get(), -1);
    }
    // The finished backup, or the reason it did not start, is left on the target.
    const int result = sqlite3_errcode(raw);
    if (result != SQLITE_OK) {
        LOG_ERROR("Failed performing backup to database \"%@\": %s (%i)", path, sqlite3_errmsg(raw), result);
        return false;
    }
    return true;
}

sqlite3_stmt* DatabaseConnection::cachedStatement(const char* sql)
{
    const auto found = d->statements.find(sql);
    if (found != d->statements.end() && std::strcmp(found->second.text.constData(), sql) == 0) {
        return found->second.statement.get();
    }
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(d->database.get(), sql, -1, &raw, nullptr);
    StatementHandle statement(raw);
    if (prepared != SQLITE_OK || !statement) {
        return nullptr;
    }
    // Replaces (and finalizes) a statement left behind by an earlier text at this address.
    Private::CachedStatement& entry = d->statements[sql];
    entry.text = QByteArray(sql);
    entry.statement = std::move(statement);
    return raw;
}

sqlite3* DatabaseConnection::rawHandle() const
{
    return d->database.get();
}

QString DatabaseConnection::description() const
{
    return smartDescription(this);
}
