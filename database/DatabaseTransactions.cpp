#include "DatabaseConnection.h"

#include "Format.h"
#include "Logging.h"

#include <sqlite3.h>

#include <cmath>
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

// A whole decimal number with an optional sign ("-3", "+12"). SQLite reads a pragma's number
// as an integer up to the first other character, so "1e+05" would be 1 and "2.5" would be 2.
bool IsNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    const qsizetype start = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
    }
    return i > start && i == text.size();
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

// A quoted text stays a text, whatever it starts with ("'./spill'", "'2024-cache'"); only a
// number given as one is checked to be whole.
bool IsPragmaValue(QStringView text)
{
    return IsNumber(text) || IsPlainName(text) || IsQuotedText(text);
}

// A value's text: a whole floating-point number in decimal digits (the description of
// 100000.0 is "1e+05"), anything else its description. A null text for a floating-point
// number that is not whole (NaN and the infinities would otherwise pass as names).
QString PragmaValueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        // Up to 2^53, where every whole double is exact as a 64-bit integer.
        constexpr double kLimit = 9007199254740992.0;
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) <= kLimit) {
            return Format("%qi", static_cast<long long>(number));
        }
        return QString();
    }
    return Describe(value);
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
    const QString text = PragmaValueText(value);
    if (!IsPragmaName(pragma) || text.isNull() || !IsPragmaValue(text)) {
        LOG_ERROR("Refused setting pragma \"%@\" to \"%@\": only a name and a number, name or quoted text are taken",
            pragma, text.isNull() ? Describe(value) : text);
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
