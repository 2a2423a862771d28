// Operations on a mapped table as a whole, by table and column definition: the tests for a
// row, the fetches of one object and of lists, the counts and the deletes.
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseRowBinding.h"
#include "Format.h"
#include "Logging.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The statement of one operation: a fixed text from the connection's cache (reset and
// cleared when done) or a text built for this call (finalized when done). Either way a text
// that cannot be compiled leaves the failure with SQLite's compile code.
class OperationStatement {
public:
    // Taken for the texts a table keeps ready. The pointer must be the table's own, since the
    // cache finds a statement by the address of its text; a copy with the same characters would
    // not find it.
    OperationStatement(DatabaseConnection& connection, const char* fixedText, DatabaseFailure& failure)
        : m_statement(fixedText ? connection.cachedStatement(fixedText) : nullptr)
        , m_cached(true)
    {
        // The two causes are kept apart: with no text the cache was never asked, so there is no
        // compile error to read and a code has to be supplied here.
        if (!fixedText) {
            failure.set(connection.rawHandle(), SQLITE_MISUSE); // a table without columns has no texts
        } else if (!m_statement) {
            failure.setCompileFailure(connection.rawHandle());
        }
    }

    // Taken for the texts put together with Format. Nothing of them enters the cache, so texts
    // that differ on each call, such as those with a caller's clause or a varying number of
    // values, do not pile up there.
    OperationStatement(DatabaseConnection& connection, const QString& callText, DatabaseFailure& failure)
        : m_cached(false)
    {
        sqlite3* database = connection.rawHandle();
        const QByteArray text = callText.toUtf8();
        // Length -1 makes SQLite read up to the terminating zero, and it compiles the first
        // statement found there. On an error it sets m_statement to null, so get() gives null
        // whenever the failure has been recorded.
        const int result = sqlite3_prepare_v2(database, text.constData(), -1, &m_statement, nullptr);
        // Ownership is taken before the result is looked at, so that no path out of the
        // constructor leaves a compiled statement without an owner. After an error this only
        // stores null.
        m_owned.reset(m_statement);
        if (result != SQLITE_OK) {
            failure.set(database, result);
        } else if (!m_statement) {
            failure.set(database, SQLITE_MISUSE); // a text that holds no statement
        }
    }

    ~OperationStatement()
    {
        // A call's own text is left to m_owned, whose destructor runs after this body. A cached
        // one goes on living in the connection, so it must not be finalized here.
        if (m_statement && m_cached) {
            // Without the reset a SELECT that stopped at a row would stay active and keep its read
            // open, and the next user of the cached statement would go on from that row instead of
            // starting anew.
            sqlite3_reset(m_statement);
            // A reset keeps the bound values, so the row id of this call would otherwise still be
            // in place for the next one.
            sqlite3_clear_bindings(m_statement);
        }
    }

    // Two copies would both reset or finalize the same statement.
    OperationStatement(const OperationStatement&) = delete;
    OperationStatement& operator=(const OperationStatement&) = delete;

    // Null after a failed compile, which is why the operations look at the failure before they
    // bind or step.
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    UniqueHandle<sqlite3_stmt, FinalizeStatementCallBack> m_owned; // a call's own text
    // Chooses the ending: true resets the statement for the next call, false leaves it to m_owned.
    bool m_cached;
};

// Reads through the table pointer, so it may be called only after one of the Require tests has
// passed. The log lines use it to say which class an operation was for.
QString ClassName(const DatabaseSQLTable& table)
{
    return QString::fromLatin1(table->objectClass->className());
}

// " ORDER BY %@" when the table has an order.
QString OrderText(const DatabaseSQLTable& table)
{
    // The leading space lets the result be added straight to a finished text; a null order adds
    // nothing, and the rows then come in whatever order SQLite finds them.
    return table->fetchOrder.isNull() ? QString() : Format(" ORDER BY %@", table->fetchOrder);
}

// " LIMIT %qi" when there is a limit: the whole 64-bit value, held to SQLite's signed range
// (a negative limit would mean none).
QString LimitText(uint64_t limit)
{
    // Zero stands for no limit, not for an empty result.
    if (limit == 0) {
        return QString();
    }
    // A plain cast would turn 18446744073709551615 into -1, which SQLite takes as no limit at all;
    // held down first, it becomes 9223372036854775807. Smaller values pass unchanged, so 20 gives
    // " LIMIT 20".
    const auto clamped = static_cast<long long>(std::min<uint64_t>(limit, std::numeric_limits<long long>::max()));
    return Format(" LIMIT %qi", clamped);
}

// Steps once and hands a row to onRow, which may record a failure. expectRow: a statement that
// must give a row (counts) fails on SQLITE_DONE as on any other code.
template <typename OnRow>
void StepOnce(sqlite3* database, sqlite3_stmt* statement, bool expectRow, DatabaseFailure& failure, OnRow onRow)
{
    // One step is enough for the lookups and counts here: a second row is never asked for, and the
    // end of the OperationStatement closes the statement wherever it stands.
    const int result = DatabaseStepStatement(statement);
    if (result == SQLITE_ROW) {
        onRow(statement);
    } else if (result != SQLITE_DONE || expectRow) {
        // With expectRow set, a missing row is recorded under SQLITE_DONE, so the log then shows
        // code 101. Without it, no row is a normal answer and the caller's result keeps its
        // starting value.
        failure.set(database, result);
    }
}

// For the deletes, which give no rows: SQLITE_ROW counts as a failure here too.
void StepToDone(sqlite3* database, sqlite3_stmt* statement, DatabaseFailure& failure)
{
    const int result = DatabaseStepStatement(statement);
    if (result != SQLITE_DONE) {
        failure.set(database, result);
    }
}

// The row id of result column 0; SQLITE_RANGE when no object could stand for it (0, which
// would read as "none", included).
int RowIDFromColumn(sqlite3_stmt* statement, DatabaseFailure& failure)
{
    if (!DatabaseIsObjectRowID(statement, 0)) {
        failure.setText(SQLITE_RANGE, kDatabaseRowIDRangeText);
        return 0;
    }
    return static_cast<int>(sqlite3_column_int64(statement, 0));
}

// The one value of a text that matches a column, which is "IS NULL" for nil.
void BindValueUnlessNil(sqlite3* database, sqlite3_stmt* statement, const QVariant& value,
    const DatabaseSQLColumnDefinition& column, DatabaseFailure& failure)
{
    // The IS NULL text has no ?1, so binding to it would give SQLITE_RANGE and spoil a valid
    // query. The second test matters after a failed compile, when the statement is null.
    if (!DatabaseValueIsNil(value) && !failure.failed()) {
        failure.set(database, BindColumnObject(statement, value, column, 1));
    }
}

// The preconditions: each refusal is logged at ABORT and stops its operation by itself, so
// that nothing runs when the threshold lets the process go on.
bool RequireTable(const DatabaseSQLTable& table)
{
    if (!table) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

// The table is tested first, so a call with neither a table nor a usable row id logs one refusal,
// not two.
bool RequireRowID(const DatabaseSQLTable& table, int rowID)
{
    if (!RequireTable(table)) {
        return false;
    }
    // Zero is what the lookups return for "no object", so such a result passed on unchecked is
    // stopped here before any SQL runs.
    if (rowID <= 0) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

// Null is refused, an empty text is not. Behind a WHERE an empty clause leaves "DELETE FROM t
// WHERE ", which SQLite will not compile, so that call ends as a logged failure and deletes
// nothing.
bool RequireText(const DatabaseSQLTable& table, const QString& text)
{
    if (!RequireTable(table)) {
        return false;
    }
    if (text.isNull()) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

// A value to match a unique column: not nil.
bool RequireValue(const DatabaseSQLTable& table, const QVariant& value)
{
    if (!RequireTable(table)) {
        return false;
    }
    // The texts of these callers compare with "=?1", and in SQL a comparison with NULL is never
    // true, so a nil could not match even a row whose column is NULL.
    if (DatabaseValueIsNil(value)) {
        LOG_CONDITION_FAILED();
        return false;
    }
    return true;
}

// Reads every row of the statement into new objects; a list only when all were read.
std::optional<DatabaseObjectList> ReadObjects(DatabaseConnection& connection, sqlite3_stmt* statement,
    const DatabaseSQLTable& table, DatabaseFailure& failure)
{
    // Lets callers pass statement.get() without a test of their own: after a failed compile or
    // bind the null or half-bound statement is never stepped.
    if (failure.failed()) {
        return std::nullopt;
    }
    DatabaseObjectList objects;
    const int result = DatabaseSelectObjects(statement, table, objects, failure);
    // Rows read before an error are dropped with the list. A caller can therefore tell an empty
    // list, which means nothing matched, from nullopt, which means the answer is unknown.
    if (result != SQLITE_DONE) {
        failure.set(connection.rawHandle(), result);
        return std::nullopt;
    }
    return objects;
}

} // namespace

// False means any of three things: no such row, a refused argument, or a failed query. Only the
// log tells them apart.
bool DatabaseConnection::hasObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID)
{
    if (!RequireRowID(table, rowID)) {
        return false;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    bool found = false;
    {
        // The inner block ends the statement before the result is judged, so a cached statement is
        // already reset when the method logs or returns. The other operations are built the same
        // way.
        OperationStatement statement(*this, table->statement(DatabaseSQLStatementExists), failure);
        if (!failure.failed()) {
            failure.set(database, sqlite3_bind_int(statement.get(), 1, rowID));
        }
        if (!failure.failed()) {
            // The answer is read from column 0, where nonzero means found. A statement that gives
            // no row leaves found false and is no failure.
            StepOnce(database, statement.get(), false, failure,
                [&found](sqlite3_stmt* row) { found = sqlite3_column_int64(row, 0) != 0; });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ object with rowID '%i' from %@: %s (%i)", ClassName(table), rowID, this,
            failure.text.constData(), failure.code);
        return false;
    }
    return found;
}

DatabaseObjectRef DatabaseConnection::fetchObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID)
{
    if (!RequireRowID(table, rowID)) {
        return nullptr;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    DatabaseObjectRef object;
    {
        OperationStatement statement(*this, table->statement(DatabaseSQLStatementFetchOne), failure);
        if (!failure.failed()) {
            failure.set(database, sqlite3_bind_int(statement.get(), 1, rowID));
        }
        if (!failure.failed()) {
            // Building the object can fail although the step succeeded; the failure is then
            // recorded from inside the callback, and the test below returns null instead of the
            // object.
            StepOnce(database, statement.get(), false, failure,
                [&](sqlite3_stmt* row) { object = DatabaseObjectFromRow(row, table, failure); });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ object with rowID '%i' from %@: %s (%i)", ClassName(table), rowID, this,
            failure.text.constData(), failure.code);
        return nullptr;
    }
    return object;
}

// Returns the row id of the match, which also serves as a yes or no; 0 stands for no match as well
// as for a failure.
int DatabaseConnection::hasObjectInSQLTableWithUniqueSQLColumn(const DatabaseSQLTable& table,
    const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    if (!RequireValue(table, value)) {
        return 0;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    int rowID = 0;
    {
        // SQLite binds values but not names, so the table and column names are written into the
        // text while the value goes in as ?1. The names must therefore come from the definitions.
        OperationStatement statement(*this,
            Format("SELECT %s FROM %@ WHERE %@=?1", kDatabaseSQLRowIDColumn, table->name, column.columnName), failure);
        if (!failure.failed()) {
            failure.set(database, BindColumnObject(statement.get(), value, column, 1));
        }
        if (!failure.failed()) {
            // The first row decides. That the column is unique is the caller's promise and is not
            // tested here; with duplicates, the result would be whichever row SQLite reaches
            // first.
            StepOnce(database, statement.get(), false, failure,
                [&](sqlite3_stmt* row) { rowID = RowIDFromColumn(row, failure); });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ object with unique property '%@' matching '%@' from %@: %s (%i)",
            ClassName(table), column.propertyName, value, this, failure.text.constData(), failure.code);
        return 0;
    }
    return rowID;
}

DatabaseObjectRef DatabaseConnection::fetchObjectInSQLTableWithUniqueSQLColumn(const DatabaseSQLTable& table,
    const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    if (!RequireValue(table, value)) {
        return nullptr;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    DatabaseObjectRef object;
    {
        // The fetch statement gets its WHERE added behind it, so it must end where one may follow
        // and have none of its own. The table's order is left out because a single row is read.
        OperationStatement statement(*this, Format("%@ WHERE %@=?1", table->fetchStatement, column.columnName),
            failure);
        if (!failure.failed()) {
            failure.set(database, BindColumnObject(statement.get(), value, column, 1));
        }
        if (!failure.failed()) {
            StepOnce(database, statement.get(), false, failure,
                [&](sqlite3_stmt* row) { object = DatabaseObjectFromRow(row, table, failure); });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ object with unique property '%@' matching '%@' from %@: %s (%i)",
            ClassName(table), column.propertyName, value, this, failure.text.constData(), failure.code);
        return nullptr;
    }
    return object;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsInSQLTableWithSQLColumnMatchingValues(
    const DatabaseSQLTable& table, const DatabaseSQLColumnDefinition& column, const QVariantList& values,
    const QString& extraWhereClause, uint64_t limit)
{
    if (!RequireTable(table)) {
        return std::nullopt;
    }
    QStringList placeholders;
    // SQLite numbers parameters from 1, so three values give "?1, ?2, ?3". An empty list gives "IN
    // ()", which SQLite accepts and which matches nothing: the result is an empty list, not
    // nullopt. More values than SQLite's parameter limit make the text fail to compile.
    for (qsizetype i = 0; i < values.size(); ++i) {
        placeholders.append(Format("?%qi", static_cast<long long>(i + 1)));
    }
    QString text = Format("%@ WHERE %@ IN (%@)", table->fetchStatement, column.columnName,
        placeholders.join(QStringLiteral(", ")));
    if (!extraWhereClause.isNull()) {
        text += Format(" AND %@", extraWhereClause);
    }
    // SQL requires this sequence, and it means the limit cuts the sorted rows: with an order and a
    // limit of 10, the first ten in that order come back.
    text += OrderText(table) + LimitText(limit);

    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        OperationStatement statement(*this, text, failure);
        // Value i goes to parameter i + 1, matching the placeholders above. The loop ends at the
        // first failure and does not start after a failed compile. A value listed twice does not
        // bring its rows back twice, as IN only tests membership.
        for (qsizetype i = 0; i < values.size() && !failure.failed(); ++i) {
            failure.set(database, BindColumnObject(statement.get(), values[i], column, static_cast<int>(i + 1)));
        }
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ objects with property '%@' matching %@ from %@: %s (%i)", ClassName(table),
            column.propertyName, values, this, failure.text.constData(), failure.code);
        return std::nullopt;
    }
    return objects;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsInSQLTableWithSQLColumnMatchingValue(
    const DatabaseSQLTable& table, const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    if (!RequireTable(table)) {
        return std::nullopt;
    }
    // Unlike the lookups by unique column, nil is a valid value here and finds the rows whose
    // column is NULL. That needs a text of its own, since "=?1" with NULL bound matches no row.
    const bool nil = DatabaseValueIsNil(value);
    const QString text = (nil ? Format("%@ WHERE %@ IS NULL", table->fetchStatement, column.columnName)
                              : Format("%@ WHERE %@=?1", table->fetchStatement, column.columnName))
        + OrderText(table);
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        OperationStatement statement(*this, text, failure);
        BindValueUnlessNil(database, statement.get(), value, column, failure);
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ objects with property '%@' matching '%@' from %@: %s (%i)", ClassName(table),
            column.propertyName, value, this, failure.text.constData(), failure.code);
        return std::nullopt;
    }
    return objects;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsInSQLTableWithSQLWhereClause(
    const DatabaseSQLTable& table, const QString& whereClause, uint64_t limit)
{
    if (!RequireText(table, whereClause)) {
        return std::nullopt;
    }
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        // The clause becomes part of the statement as it stands and nothing is bound, so a
        // parameter written in it would count as NULL. Values have to be in the clause already, as
        // SQL literals.
        OperationStatement statement(*this,
            Format("%@ WHERE %@", table->fetchStatement, whereClause) + OrderText(table) + LimitText(limit), failure);
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ objects with SQL where clause \"%@\" from %@: %s (%i)", ClassName(table),
            whereClause, this, failure.text.constData(), failure.code);
        return std::nullopt;
    }
    return objects;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsInSQLTableJoiningSQLTable(
    const DatabaseSQLTable& table, const DatabaseSQLTable& joinedTable, const DatabaseSQLColumnDefinition& joinedColumn,
    const QString& whereClause, uint64_t limit)
{
    if (!RequireTable(table) || !RequireTable(joinedTable)) {
        return std::nullopt;
    }
    // The joined column holds row ids of the fetched table. For tables a and b and column c the
    // condition reads b.c = a's row id, so rows of a that no row of b points to drop out, and a
    // row that three rows of b point to is returned three times.
    QString text = Format("%@ JOIN %@ ON %@.%@=%@.%s", table->fetchStatement, joinedTable->name, joinedTable->name,
        joinedColumn.columnName, table->name, kDatabaseSQLRowIDColumn);
    // The clause is optional here; null means every joined pair. It follows the join, so it can
    // test columns of both tables.
    if (!whereClause.isNull()) {
        text += Format(" WHERE %@", whereClause);
    }
    text += OrderText(table) + LimitText(limit);
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        OperationStatement statement(*this, text, failure);
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ objects joined with %@ objects on property '%@' from %@: %s (%i)",
            ClassName(table), ClassName(joinedTable), joinedColumn.propertyName, this, failure.text.constData(),
            failure.code);
        return std::nullopt;
    }
    return objects;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchObjectsInSQLTableWithSQL(const DatabaseSQLTable& table,
    const QString& sql)
{
    if (!RequireText(table, sql)) {
        return std::nullopt;
    }
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        // The caller's text is whatever follows the fetch statement, such as a join, a WHERE or an
        // ORDER BY. Neither the table's order nor a limit is added, so the text must bring its
        // own. An empty text fetches all rows.
        OperationStatement statement(*this, Format("%@ %@", table->fetchStatement, sql), failure);
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching %@ objects with SQL \"%@\" from %@: %s (%i)", ClassName(table), sql, this,
            failure.text.constData(), failure.code);
        return std::nullopt;
    }
    return objects;
}

// Zero can mean an empty table, a refused call or a failure, so it is no proof that there are no
// objects.
uint64_t DatabaseConnection::countObjectsInSQLTable(const DatabaseSQLTable& table)
{
    if (!RequireTable(table)) {
        return 0;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    uint64_t count = 0;
    {
        OperationStatement statement(*this, table->statement(DatabaseSQLStatementCount), failure);
        if (!failure.failed()) {
            // Count(*) without grouping gives one row even for an empty table, so a missing row is
            // treated as an error and not as a count of zero.
            StepOnce(database, statement.get(), true, failure,
                [&count](sqlite3_stmt* row) { count = static_cast<uint64_t>(sqlite3_column_int64(row, 0)); });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed counting all %@ objects in %@: %s (%i)", ClassName(table), this, failure.text.constData(),
            failure.code);
        return 0;
    }
    return count;
}

uint64_t DatabaseConnection::countObjectsInSQLTableWithSQLColumnMatchingValue(const DatabaseSQLTable& table,
    const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    if (!RequireTable(table)) {
        return 0;
    }
    const bool nil = DatabaseValueIsNil(value);
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    uint64_t count = 0;
    {
        OperationStatement statement(*this,
            nil ? Format("SELECT Count(*) FROM %@ WHERE %@ IS NULL", table->name, column.columnName)
                : Format("SELECT Count(*) FROM %@ WHERE %@=?1", table->name, column.columnName),
            failure);
        // Does nothing for nil or after a failed compile; the test that follows then decides
        // whether to step.
        BindValueUnlessNil(database, statement.get(), value, column, failure);
        if (!failure.failed()) {
            StepOnce(database, statement.get(), true, failure,
                [&count](sqlite3_stmt* row) { count = static_cast<uint64_t>(sqlite3_column_int64(row, 0)); });
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed counting %@ objects with property '%@' matching '%@' from %@: %s (%i)", ClassName(table),
            column.propertyName, value, this, failure.text.constData(), failure.code);
        return 0;
    }
    return count;
}

std::optional<DatabaseObjectList> DatabaseConnection::fetchAllObjectsInSQLTable(const DatabaseSQLTable& table)
{
    if (!RequireTable(table)) {
        return std::nullopt;
    }
    DatabaseFailure failure;
    std::optional<DatabaseObjectList> objects;
    {
        // The text is the table's fixed one, so repeated calls reuse one compiled statement. It
        // must be reset before its next use, which the end of this block sees to even when reading
        // stopped halfway.
        OperationStatement statement(*this, table->statement(DatabaseSQLStatementFetchAll), failure);
        objects = ReadObjects(*this, statement.get(), table, failure);
    }
    if (failure.failed()) {
        LOG_ERROR("Failed fetching all %@ objects from %@: %s (%i)", ClassName(table), this, failure.text.constData(),
            failure.code);
        return std::nullopt;
    }
    return objects;
}

// True means the statement ran to its end, also when the table held no rows.
bool DatabaseConnection::deleteAllObjectsInSQLTable(const DatabaseSQLTable& table)
{
    if (!RequireTable(table)) {
        return false;
    }
    DatabaseFailure failure;
    {
        OperationStatement statement(*this, table->statement(DatabaseSQLStatementDeleteAll), failure);
        if (!failure.failed()) {
            StepToDone(rawHandle(), statement.get(), failure);
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed deleting all %@ objects from %@: %s (%i)", ClassName(table), this, failure.text.constData(),
            failure.code);
        return false;
    }
    return true;
}

bool DatabaseConnection::deleteObjectInSQLTableWithSQLRowID(const DatabaseSQLTable& table, int rowID)
{
    if (!RequireRowID(table, rowID)) {
        return false;
    }
    // The row id test happens here, and the result is passed on as it is, with no log line from
    // this method.
    return _deleteObjectWithSQLTable(table, rowID);
}

bool DatabaseConnection::deleteObjectsInSQLTableWithSQLColumnMatchingValue(const DatabaseSQLTable& table,
    const DatabaseSQLColumnDefinition& column, const QVariant& value)
{
    if (!RequireTable(table)) {
        return false;
    }
    // A nil value deletes the rows whose column is NULL; it does not mean "any value" and never
    // widens the delete to the whole table.
    const bool nil = DatabaseValueIsNil(value);
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    {
        OperationStatement statement(*this,
            nil ? Format("DELETE FROM %@ WHERE %@ IS NULL", table->name, column.columnName)
                : Format("DELETE FROM %@ WHERE %@=?1", table->name, column.columnName),
            failure);
        BindValueUnlessNil(database, statement.get(), value, column, failure);
        if (!failure.failed()) {
            StepToDone(database, statement.get(), failure);
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed deleting %@ objects with property '%@' matching '%@' from %@: %s (%i)", ClassName(table),
            column.propertyName, value, this, failure.text.constData(), failure.code);
        return false;
    }
    // Success does not say that something was deleted: a value that matches no row ends here as
    // well.
    return true;
}

bool DatabaseConnection::deleteObjectsInSQLTableWithSQLWhereClause(const DatabaseSQLTable& table,
    const QString& whereClause)
{
    // A null clause is refused rather than read as "no condition"; emptying a table has its own
    // method.
    if (!RequireText(table, whereClause)) {
        return false;
    }
    DatabaseFailure failure;
    {
        OperationStatement statement(*this, Format("DELETE FROM %@ WHERE %@", table->name, whereClause), failure);
        if (!failure.failed()) {
            StepToDone(rawHandle(), statement.get(), failure);
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed deleting %@ objects with SQL where clause \"%@\" from %@: %s (%i)", ClassName(table),
            whereClause, this, failure.text.constData(), failure.code);
        return false;
    }
    return true;
}
