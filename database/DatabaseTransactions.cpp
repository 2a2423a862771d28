#include "DatabaseConnection.h"

#include "Format.h"
#include "Logging.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>

namespace {

// One constant per text: the statement cache finds them by address.
constexpr char kAddSavepoint[] = "SAVEPOINT mark";
constexpr char kRollbackSavepoint[] = "ROLLBACK TO mark";
constexpr char kReleaseSavepoint[] = "RELEASE mark";

constexpr quint64 kUnreadableUserVersion = static_cast<quint64>(std::numeric_limits<qint64>::max());

// Steps one of the savepoint texts by the busy rule and resets it; the step's result.
int RunSavepointStatement(DatabaseConnection& connection, const char* sql)
{
    sqlite3_stmt* statement = connection.cachedStatement(sql);
    if (!statement) {
        LOG_CONDITION_FAILED(); // these texts compile on every database
        return SQLITE_MISUSE;
    }
    const int result = DatabaseStepStatement(statement);
    sqlite3_reset(statement);
    return result;
}

bool IsNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// An SQL name of letters, digits and underscores, not starting with a digit.
bool IsPlainName(QStringView text)
{
    if (text.isEmpty() || !IsNameStart(text.front())) {
        return false;
    }
    for (const QChar c : text) {
        if (!IsNameStart(c) && !IsDigit(c)) {
            return false;
        }
    }
    return true;
}

// A name, or a schema name and a name joined by one dot.
bool IsPragmaName(QStringView text)
{
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 0) {
        return IsPlainName(text);
    }
    return IsPlainName(text.first(dot)) && IsPlainName(text.sliced(dot + 1));
}

// A decimal number with an optional sign, fraction and exponent ("-3", "0.5", "1e+20").
bool IsNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    qsizetype digits = 0;
    for (; i < n && IsDigit(text[i]); ++i) {
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        for (++i; i < n && IsDigit(text[i]); ++i) {
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            ++i;
        }
        const qsizetype start = i;
        for (; i < n && IsDigit(text[i]); ++i) { }
        if (i == start) {
            return false;
        }
    }
    return i == n;
}

// One SQL text literal: quotes around characters in which a quote only comes doubled.
bool IsQuotedText(QStringView text)
{
    if (text.size() < 2 || text.front() != u'\'' || text.back() != u'\'') {
        return false;
    }
    const QStringView inner = text.sliced(1, text.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == QChar(0)) {
            return false; // the text would end there on its way to SQLite
        }
        if (inner[i] == u'\'') {
            if (i + 1 >= inner.size() || inner[i + 1] != u'\'') {
                return false;
            }
            ++i;
        }
    }
    return true;
}

bool IsPragmaValue(QStringView text)
{
    return IsNumber(text) || IsPlainName(text) || IsQuotedText(text);
}

// The name SQLite gives the answer's column: the pragma without its schema.
QString PragmaColumnName(const QString& pragma)
{
    const qsizetype dot = pragma.indexOf(u'.');
    return dot < 0 ? pragma : pragma.sliced(dot + 1);
}

} // namespace

bool DatabaseConnection::beginTransaction()
{
    const int result = RunSavepointStatement(*this, kAddSavepoint);
    if (result != SQLITE_DONE) {
        LOG_ERROR("Failed adding savepoint in %@: %s (%i)", this, sqlite3_errmsg(rawHandle()), result);
        return false;
    }
    return true;
}

bool DatabaseConnection::commitTransaction()
{
    const int result = RunSavepointStatement(*this, kReleaseSavepoint);
    if (result != SQLITE_DONE) {
        LOG_ERROR("Failed releasing savepoint in %@: %s (%i)", this, sqlite3_errmsg(rawHandle()), result);
        return false;
    }
    return true;
}

bool DatabaseConnection::rollbackTransaction()
{
    // Undo back to the innermost savepoint, then end it; when the undo fails the savepoint
    // stays with its changes, so nothing is released.
    const int result = RunSavepointStatement(*this, kRollbackSavepoint);
    if (result != SQLITE_DONE) {
        LOG_ERROR("Failed rolling back savepoint in %@: %s (%i)", this, sqlite3_errmsg(rawHandle()), result);
        return false;
    }
    return commitTransaction();
}

bool DatabaseConnection::setValueForPragma(const QVariant& value, const QString& pragma)
{
    // The statement is made of text: only a plain name and a plain value keep it one pragma.
    const QString text = Describe(value);
    if (!IsPragmaName(pragma) || !IsPragmaValue(text)) {
        LOG_ERROR("Refused setting pragma \"%@\" to \"%@\": only a name and a number, name or quoted text are taken",
            pragma, text);
        return false;
    }
    return executeRawSQLStatements(Format("PRAGMA %@ = %@", pragma, text));
}

QVariant DatabaseConnection::valueForPragma(const QString& pragma)
{
    if (!IsPragmaName(pragma)) {
        LOG_ERROR("Refused reading pragma \"%@\": only a name is taken", pragma);
        return QVariant();
    }
    const std::optional<QList<QVariantMap>> rows = executeRawSQLStatement(Format("PRAGMA %@", pragma));
    if (!rows || rows->size() != 1) {
        return QVariant();
    }
    return rows->front().value(PragmaColumnName(pragma));
}

bool DatabaseConnection::writeUserVersion(quint64 version)
{
    // SQLite keeps 32 bits.
    const auto stored = static_cast<qint32>(static_cast<quint32>(version));
    return setValueForPragma(QVariant(stored), QStringLiteral("user_version"));
}

quint64 DatabaseConnection::readUserVersion()
{
    const QVariant value = valueForPragma(QStringLiteral("user_version"));
    if (!value.isValid()) {
        return kUnreadableUserVersion;
    }
    const auto stored = static_cast<qint32>(value.toLongLong());
    return static_cast<quint64>(static_cast<qint64>(stored));
}
