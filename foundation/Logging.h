// The application log: one line per message on standard output, the live hook of the log
// window, and from INFO upwards the history table of Log.db.
//
// Filtering happens at the call site: the LOG_* statements test the threshold first, so a
// filtered statement formats nothing and evaluates none of its arguments. LogMessage and
// LogString themselves log whatever they are given.
#pragma once

#include "AbsoluteTime.h"
#include "Format.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

enum LogLevel : uint32_t {
    kLogLevel_Debug = 0,
    kLogLevel_Verbose = 1,
    kLogLevel_Info = 2,
    kLogLevel_Warning = 3,
    kLogLevel_Error = 4,
    kLogLevel_Exception = 5,
    kLogLevel_Abort = 6,
};

// The threshold; read by every guard. A plain word: relaxed loads and stores.
extern std::atomic<uint32_t> gLogLevel;

using LogCallback = void (*)(LogLevel level, const QString& message, void* context, AbsoluteTime time);
using LogHistoryCallback = void (*)(unsigned long version, AbsoluteTime timestamp, LogLevel level,
    const QString& message, void* context);
using LogHistoryBlock
    = std::function<void(unsigned long version, AbsoluteTime timestamp, LogLevel level, const QString& message)>;

const char* LogGetLevelName(LogLevel level);
void LogSetLevel(LogLevel level);
LogLevel LogGetLevel();
void LogInitializeLevel();

void LogSetCallback(LogCallback callback, void* context);

bool LogOpenHistoryDatabase(const QString& path, int version);
void LogPurgeHistory(double seconds);
void LogReadHistoryWithCallback(LogHistoryCallback callback, void* context, bool descending, unsigned long limit);
void LogReadHistory(bool descending, unsigned long limit, const LogHistoryBlock& block);
void LogHistoryBlockCallback(unsigned long version, AbsoluteTime timestamp, LogLevel level, const QString& message,
    void* context);
void LogCloseHistoryDatabase();

// Logs a finished text unchanged: it is not used as a format.
void LogString(LogLevel level, const QString& message);

template <typename... Args>
void LogMessage(LogLevel level, FormatString<std::type_identity_t<Args>...> format, const Args&... arguments)
{
    LogString(level, Format<Args...>(format, arguments...));
}

inline bool LogIsEnabled(LogLevel level)
{
    return gLogLevel.load(std::memory_order_relaxed) <= static_cast<uint32_t>(level);
}

#define LOG_AT(level, ...)                  \
    do {                                    \
        if (LogIsEnabled(level)) {          \
            LogMessage(level, __VA_ARGS__); \
        }                                   \
    } while (0)

#define LOG_DEBUG(...) LOG_AT(kLogLevel_Debug, __VA_ARGS__)
#define LOG_VERBOSE(...) LOG_AT(kLogLevel_Verbose, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(kLogLevel_Info, __VA_ARGS__)
#define LOG_WARNING(...) LOG_AT(kLogLevel_Warning, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(kLogLevel_Error, __VA_ARGS__)
#define LOG_EXCEPTION(...) LOG_AT(kLogLevel_Exception, __VA_ARGS__)
#define LOG_ABORT(...) LOG_AT(kLogLevel_Abort, __VA_ARGS__)

// A broken precondition: logged at ABORT, which ends the process.
#define LOG_CONDITION_FAILED() LOG_ABORT("<CONDITION FAILED>")
#define LOG_INTERNAL_INCONSISTENCY() LOG_ABORT("<INTERNAL INCONSISTENCY>")
