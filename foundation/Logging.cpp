#include "Logging.h"

#include "SQLiteHandle.h"
#include "SpinLock.h"
#include "UniqueHandle.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>

#include <iterator>
#include <memory>

#include <cstdlib>
#include <execinfo.h>
#include <mutex>
#include <unistd.h>

std::atomic<uint32_t> gLogLevel{1};

namespace {

const char* const gLogLevelNames[] = {"DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR", "EXCEPTION", "ABORT"};

AbsoluteTime gLogStartTime = 0;
int gLogOutputDescriptor = 1;

// The hook and its context are one pair, swapped and read together.
struct LogHook {
    LogCallback callback;
    void* context;
};
// The pair is copied under its own short lock; the hook itself is called without it.
SpinLock gLogHookLock;
LogHook gLogHook{nullptr, nullptr};

LogHook CurrentHook()
{
    std::lock_guard guard(gLogHookLock);
    return gLogHook;
}

using StatementHandle = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;

// The history connection and its prepared INSERT. Closing releases the statement first: a
// connection that still has one refuses to close.
struct LogHistory {
    SQLiteHandle database;
    StatementHandle insert;
};

// Guards the history.
SpinLock gLogHistoryLock;
std::atomic<bool> gLogHistoryOpen{false};

// Never destroyed: a thread still logging while the process exits must find it intact.
LogHistory& History()
{
    static LogHistory* const history = new LogHistory;
    return *history;
}

// backtrace_symbols hands out one malloc'd block.
using SymbolsHandle = UniqueHandle<char*, FreeMallocBlock>;

constexpr int kBacktraceFrames = 128;

// Runs when the program is loaded, before every other static initialiser of the program.
__attribute__((constructor(101))) void LoggingLoad()
{
    LogInitializeLevel();
    gLogStartTime = AbsoluteTimeGetCurrent();
    gLogOutputDescriptor = 1;
}

void CloseHistoryLocked()
{
    // Marked closed first: a refused close logs, and that line must not wait for this lock.
    gLogHistoryOpen.store(false);
    LogHistory& history = History();
    history.insert.reset();
    history.database.reset();
}

} // namespace

const char* LogGetLevelName(LogLevel level)
{
    return level < std::size(gLogLevelNames) ? gLogLevelNames[level] : "";
}

void LogSetLevel(LogLevel level)
{
    gLogLevel.store(level, std::memory_order_relaxed);
}

LogLevel LogGetLevel()
{
    return static_cast<LogLevel>(gLogLevel.load(std::memory_order_relaxed));
}

void LogInitializeLevel()
{
    // atoi: not a number gives 0, "-1" wraps to the largest unsigned value.
    const char* value = getenv("logLevel");
    gLogLevel.store(value ? static_cast<uint32_t>(atoi(value)) : 1u, std::memory_order_relaxed);
}

void LogSetCallback(LogCallback callback, void* context)
{
    std::lock_guard guard(gLogHookLock);
    gLogHook = LogHook{callback, context};
}

bool LogOpenHistoryDatabase(const QString& path, int version)
{
    std::lock_guard guard(gLogHistoryLock);
    LogHistory& history = History();
    if (!history.database) {
        // Both owned from the start: a failed step releases whatever was made.
        sqlite3* openedDatabase = nullptr;
        int result = sqlite3_open(QFile::encodeName(path).constData(), &openedDatabase);
        SQLiteHandle database(openedDatabase);
        if (result == SQLITE_OK) {
            result = sqlite3_exec(database.get(),
                "CREATE TABLE IF NOT EXISTS history (version INTEGER, timestamp REAL, level INTEGER, message TEXT)",
                nullptr, nullptr, nullptr);
        }
        sqlite3_stmt* preparedInsert = nullptr;
        if (result == SQLITE_OK) {
            const QByteArray insert = Format(
                "INSERT INTO history (version, timestamp, level, message) VALUES (%i, ?1, ?2, ?3)", version)
                                          .toUtf8();
            result = sqlite3_prepare_v2(database.get(), insert.constData(), -1, &preparedInsert, nullptr);
        }
        StatementHandle statement(preparedInsert);
        if (result == SQLITE_OK) {
            history.database = std::move(database);
            history.insert = std::move(statement);
            gLogHistoryOpen.store(true);
        }
    }
    return history.database != nullptr;
}

void LogPurgeHistory(double seconds)
{
    std::lock_guard guard(gLogHistoryLock);
    sqlite3* database = History().database.get();
    if (!database) {
        return;
    }
    const QByteArray statement = seconds > 0
        ? Format("DELETE FROM history WHERE timestamp < %f", AbsoluteTimeGetCurrent() - seconds).toUtf8()
        : QByteArray("DELETE FROM history");
    sqlite3_exec(database, statement.constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(database, "VACUUM", nullptr, nullptr, nullptr);
}

void LogReadHistoryWithCallback(LogHistoryCallback callback, void* context, bool descending, unsigned long limit)
{
    std::lock_guard guard(gLogHistoryLock);
    sqlite3* database = History().database.get();
    if (!database || !callback) {
        return;
    }
    QString text = Format("SELECT version, timestamp, level, message FROM history ORDER BY timestamp %@",
        QString::fromLatin1(descending ? "DESC" : "ASC"));
    if (limit != 0) {
        text += Format(" LIMIT %i", static_cast<int>(limit));
    }
    // Owned, so that a callback that throws still finalizes it: a statement left behind keeps
    // its read lock on the file and makes the connection's close fail.
    sqlite3_stmt* prepared = nullptr;
    const int result = sqlite3_prepare_v2(database, text.toUtf8().constData(), -1, &prepared, nullptr);
    const StatementHandle statement(prepared);
    if (result == SQLITE_OK && statement) {
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            const auto version = static_cast<unsigned long>(static_cast<long>(sqlite3_column_int(statement.get(), 0)));
            const AbsoluteTime timestamp = sqlite3_column_double(statement.get(), 1);
            const auto level = static_cast<LogLevel>(sqlite3_column_int(statement.get(), 2));
            // A row without a message (written by another program) reads as an empty text.
            const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 3));
            const QString message = utf8 ? QString::fromUtf8(utf8) : QString(QLatin1String(""));
            callback(version, timestamp, level, message, context);
        }
    }
}

void LogHistoryBlockCallback(unsigned long version, AbsoluteTime timestamp, LogLevel level, const QString& message,
    void* context)
{
    (*static_cast<const LogHistoryBlock*>(context))(version, timestamp, level, message);
}

void LogReadHistory(bool descending, unsigned long limit, const LogHistoryBlock& block)
{
    LogReadHistoryWithCallback(LogHistoryBlockCallback, const_cast<LogHistoryBlock*>(&block), descending, limit);
}

void LogCloseHistoryDatabase()
{
    std::lock_guard guard(gLogHistoryLock);
    if (History().database) {
        CloseHistoryLocked();
    }
}

void LogString(LogLevel level, const QString& original)
{
    QString message = original;

    // 1. Backtrace of the logging thread; the first frame is this function itself.
    if (level == kLogLevel_Exception || level == kLogLevel_Abort) {
        void* frames[kBacktraceFrames];
        const int count = backtrace(frames, kBacktraceFrames);
        if (const SymbolsHandle symbols{backtrace_symbols(frames, count)}) {
            for (int i = 1; i < count; ++i) {
                message += QLatin1Char('\n');
                message += QString::fromUtf8(symbols.get()[i]);
            }
        }
    }

    // 2. One clock reading for the line, the hook and the row.
    const AbsoluteTime now = AbsoluteTimeGetCurrent();

    // 3. One write per line; a short or failed write is not retried.
    {
        const QByteArray line
            = Format("[%s | %.3f] %@\n", LogGetLevelName(level), now - gLogStartTime, message).toUtf8();
        [[maybe_unused]] const ssize_t written = write(gLogOutputDescriptor, line.constData(), line.size());
    }

    // 4. The live hook, without any lock.
    const LogHook hook = CurrentHook();
    if (hook.callback) {
        hook.callback(level, message, hook.context, now);
    }

    // 5. The history, from INFO upwards.
    if (level >= kLogLevel_Info && gLogHistoryOpen.load(std::memory_order_relaxed)) {
        std::lock_guard guard(gLogHistoryLock);
        if (sqlite3_stmt* insert = History().insert.get()) {
            const QByteArray utf8 = message.toUtf8();
            sqlite3_bind_double(insert, 1, now);
            sqlite3_bind_int(insert, 2, static_cast<int>(level));
            sqlite3_bind_text(insert, 3, utf8.constData(), -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
        }
    }

    // 6. ABORT ends the process once the message is written, handed on and stored.
    if (level == kLogLevel_Abort) {
        LogCloseHistoryDatabase();
        abort();
    }
}
