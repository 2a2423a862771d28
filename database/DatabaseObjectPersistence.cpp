// Storing, refetching and deleting one mapped object: DatabaseConnection's insertObject,
// replaceObject, updateObject, refetchObject, deleteObject and _deleteObjectWithSQLTable.
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseRowBinding.h"
#include "Description.h"
#include "Logging.h"

#include <sqlite3.h>

#include <limits>

namespace {

// An insert runs inside a savepoint of its own, so that a row whose new id the object cannot
// hold can be taken back whole (a replace has deleted colliding rows by then).
constexpr char kInsertSavepoint[] = "SAVEPOINT _insert_";
constexpr char kInsertRollback[] = "ROLLBACK TO _insert_";
constexpr char kInsertRelease[] = "RELEASE _insert_";
// When the savepoint began the transaction, a failure ends that transaction: its release would
// be a commit, which needs the lock another connection may be holding.
constexpr char kInsertRollbackTransaction[] = "ROLLBACK";

// SQLite row ids are 64 bits wide, while the object keeps an int and takes 0 to mean "not stored".
// So 2147483647 passes, and 2147483648 and 0 are refused.
bool FitsRowID(sqlite3_int64 rowID)
{
    return rowID >= std::numeric_limits<int>::min() && rowID <= std::numeric_limits<int>::max() && rowID != 0;
}

// Binds every writable column from the storage block, column k as parameter k + offset; 0 or
// the first failing code.
int BindWritableColumns(sqlite3_stmt* statement, const DatabaseObject& object, int offset)
{
    // Parameter numbers follow the column's place among all columns, not among the writable ones.
    // With columns 0 and 2 writable and column 1 read-only, offset 1 binds parameters 1 and 3, and
    // offset 2 binds 2 and 4. The statement texts have to number their parameters with the same
    // gaps.
    const DatabaseSQLTableDefinition& table = *object.sqlTable();
    for (qsizetype k = 0; k < table.sqlColumns.size(); ++k) {
        const DatabaseSQLColumnDefinition& column = table.sqlColumns[k];
        if (!column.isWritable()) {
            continue;
        }
        const int result = BindColumnValue(statement, object._storage(), column, static_cast<int>(k) + offset);
        if (result != SQLITE_OK) {
            return result;
        }
    }
    return SQLITE_OK;
}

// The cached statement of a definition's text, or nullptr after recording why: a table
// without columns has no texts, and a text may not compile on this database.
sqlite3_stmt* TableStatement(DatabaseConnection& connection, const DatabaseSQLTableDefinition& table,
    DatabaseSQLStatement slot, DatabaseFailure& failure)
{
    const char* text = table.statement(slot);
    if (!text) {
        failure.set(connection.rawHandle(), SQLITE_MISUSE);
        return nullptr;
    }
    sqlite3_stmt* statement = connection.cachedStatement(text);
    if (!statement) {
        failure.setCompileFailure(connection.rawHandle());
    }
    return statement;
}

// Steps one savepoint statement; its code.
int StepSavepoint(DatabaseConnection& connection, const char* text)
{
    sqlite3_stmt* statement = connection.cachedStatement(text);
    if (!statement) {
        // The connection's last code may read OK although no statement came back; SQLITE_ERROR
        // then stands in, so that a missing statement can't pass for success.
        const int compiled = sqlite3_errcode(connection.rawHandle());
        return compiled == SQLITE_OK ? SQLITE_ERROR : compiled;
    }
    const int result = DatabaseStepStatement(statement);
    // The statement stays in the connection's cache, so it is reset here for its next use; the
    // step's own code was taken before that.
    sqlite3_reset(statement);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// Takes back what the insert did since its savepoint, leaving the connection as it was before
// the call; false when that could not be done.
bool TakeBackInsert(DatabaseConnection& connection, bool ownsTransaction)
{
    if (ownsTransaction) {
        // Ending the transaction needs no lock; it is done when the connection is out of it.
        StepSavepoint(connection, kInsertRollbackTransaction);
        return sqlite3_get_autocommit(connection.rawHandle()) != 0;
    }
    // Inside the caller's transaction neither statement needs a lock.
    return StepSavepoint(connection, kInsertRollback) == SQLITE_OK
        && StepSavepoint(connection, kInsertRelease) == SQLITE_OK;
}

// insertObject and replaceObject: the text of slot, and the row id on success.
bool InsertWithStatement(DatabaseConnection& connection, DatabaseObject* object, DatabaseSQLStatement slot,
    DatabaseFailure& failure, int& newRowID)
{
    sqlite3* database = connection.rawHandle();
    const bool ownsTransaction = sqlite3_get_autocommit(database) != 0;
    const int begun = StepSavepoint(connection, kInsertSavepoint);
    if (begun != SQLITE_OK) {
        failure.set(database, begun);
        return false;
    }
    {
        sqlite3_stmt* statement = TableStatement(connection, *object->sqlTable(), slot, failure);
        if (statement) {
            DatabaseCachedStatementUse use(statement);
            failure.set(database, BindWritableColumns(statement, *object, 1));
            if (!failure.failed()) {
                const int result = DatabaseStepStatement(statement);
                if (result != SQLITE_DONE) {
                    failure.set(database, result);
                } else if (sqlite3_changes64(database) == 0) {
                    // SQLite ignored the row (a conflict rule or a trigger): the last insert id
                    // still names an earlier row, which is no id of this object.
                    failure.setText(SQLITE_CONSTRAINT, "no row was stored");
                } else {
                    const sqlite3_int64 rowID = sqlite3_last_insert_rowid(database);
                    if (!FitsRowID(rowID)) {
                        failure.setText(SQLITE_RANGE, kDatabaseRowIDRangeText);
                    } else {
                        newRowID = static_cast<int>(rowID);
                    }
                }
            }
        }
    }
    if (!failure.failed()) {
        const int released = StepSavepoint(connection, kInsertRelease);
        if (released == SQLITE_OK) {
            return true;
        }
        failure.set(database, released);
    }
    // The line reports the first failure; a take-back that fails as well is reported too,
    // since the connection is then not as the caller left it.
    if (!TakeBackInsert(connection, ownsTransaction)) {
        LOG_ERROR("Failed taking back the insert in %@: %s (%i)", &connection, sqlite3_errmsg(database),
            sqlite3_errcode(database));
    }
    return false;
}

// insertObject and replaceObject, which differ in their text and their line.
bool InsertObject(DatabaseConnection& connection, DatabaseObject* object, bool replace)
{
    if (!object || object->sqlRowID() != 0 || !object->sqlTable()) {
        LOG_CONDITION_FAILED();
        return false;
    }
    DatabaseFailure failure;
    int rowID = 0;
    if (!InsertWithStatement(connection, object, replace ? DatabaseSQLStatementReplace : DatabaseSQLStatementInsert,
            failure, rowID)) {
        if (replace) {
            LOG_ERROR("Failed replacing %@ into %@: %s (%i)", miniDescription(object), &connection,
                failure.text.constData(), failure.code);
        } else {
            LOG_ERROR("Failed inserting %@ into %@: %s (%i)", miniDescription(object), &connection,
                failure.text.constData(), failure.code);
        }
        return false;
    }
    object->setSqlRowID(rowID);
    object->clearModified();
    return true;
}

} // namespace

bool DatabaseConnection::insertObject(DatabaseObject* object)
{
    return InsertObject(*this, object, false);
}

// Has the same precondition as insertObject: an object that already has a row id is refused, even
// for a replace.
bool DatabaseConnection::replaceObject(DatabaseObject* object)
{
    return InsertObject(*this, object, true);
}

bool DatabaseConnection::updateObject(DatabaseObject* object)
{
    if (!object || object->sqlRowID() == 0 || !object->sqlTable()) {
        LOG_CONDITION_FAILED();
        return false;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    sqlite3_stmt* statement = TableStatement(*this, *object->sqlTable(), DatabaseSQLStatementUpdate, failure);
    if (statement) {
        DatabaseCachedStatementUse use(statement);
        failure.set(database, sqlite3_bind_int(statement, 1, object->sqlRowID()));
        if (!failure.failed()) {
            failure.set(database, BindWritableColumns(statement, *object, 2));
        }
        if (!failure.failed()) {
            const int result = DatabaseStepStatement(statement);
            failure.set(database, result == SQLITE_DONE ? SQLITE_OK : result);
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed updating %@ into %@: %s (%i)", miniDescription(object), this, failure.text.constData(),
            failure.code);
        return false;
    }
    object->clearModified();
    return true;
}

// Stores a new object's values under a row id the caller already knows.
bool DatabaseConnection::updateObject(DatabaseObject* object, int rowID)
{
    if (!object || object->sqlRowID() != 0) {
        LOG_CONDITION_FAILED();
        return false;
    }
    if (rowID == 0) {
        LOG_CONDITION_FAILED();
        return false;
    }
    // The one-argument overload takes the id from the object, so it is set first and put back to 0
    // if the update fails, leaving the object new as before.
    object->setSqlRowID(rowID);
    if (!updateObject(object)) {
        object->setSqlRowID(0);
        return false;
    }
    return true;
}

bool DatabaseConnection::refetchObject(DatabaseObject* object)
{
    if (!object || object->sqlRowID() == 0 || !object->sqlTable()) {
        LOG_CONDITION_FAILED();
        return false;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    bool found = false;
    sqlite3_stmt* statement = TableStatement(*this, *object->sqlTable(), DatabaseSQLStatementFetchOne, failure);
    if (statement) {
        DatabaseCachedStatementUse use(statement);
        failure.set(database, sqlite3_bind_int(statement, 1, object->sqlRowID()));
        if (!failure.failed()) {
            const int result = DatabaseStepStatement(statement);
            if (result == SQLITE_ROW) {
                ReadRowIntoStorage(statement, object->_storage(), *object->sqlTable());
                found = true;
            } else if (result != SQLITE_DONE) {
                failure.set(database, result);
            }
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed refetching %@ from %@: %s (%i)", miniDescription(object), this, failure.text.constData(),
            failure.code);
        return false;
    }
    if (!found) {
        object->setSqlRowID(0); // the row is gone: the object is new again
        return false;
    }
    object->clearModified();
    return true;
}

bool DatabaseConnection::_deleteObjectWithSQLTable(const DatabaseSQLTable& table, int rowID)
{
    if (!table || rowID == 0) {
        LOG_CONDITION_FAILED();
        return false;
    }
    sqlite3* database = rawHandle();
    DatabaseFailure failure;
    sqlite3_stmt* statement = TableStatement(*this, *table, DatabaseSQLStatementDeleteOne, failure);
    if (statement) {
        DatabaseCachedStatementUse use(statement);
        failure.set(database, sqlite3_bind_int(statement, 1, rowID));
        if (!failure.failed()) {
            const int result = DatabaseStepStatement(statement);
            failure.set(database, result == SQLITE_DONE ? SQLITE_OK : result);
        }
    }
    if (failure.failed()) {
        LOG_ERROR("Failed deleting %@ object with SQL row ID (%i) from %@: %s (%i)",
            QString::fromLatin1(table->objectClass->className()), rowID, this, failure.text.constData(), failure.code);
        return false;
    }
    return true;
}

bool DatabaseConnection::deleteObject(DatabaseObject* object)
{
    if (!object || object->sqlRowID() == 0) {
        LOG_CONDITION_FAILED();
        return false;
    }
    // A failure is already logged in there; the object keeps its row id and still stands for its
    // row.
    if (!_deleteObjectWithSQLTable(object->sqlTable(), object->sqlRowID())) {
        return false;
    }
    object->setSqlRowID(0); // storage and flag stay: the object can be inserted again
    return true;
}
