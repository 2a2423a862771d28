// The application log's lines, caught through its live hook while a capture lives.
#pragma once

#include "Logging.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <ostream>

struct LogLine {
    LogLevel level;
    QString message;
    bool operator==(const LogLine&) const = default;
    friend void PrintTo(const LogLine& line, std::ostream* stream)
    {
        *stream << LogGetLevelName(line.level) << ' ' << line.message.toStdString();
    }
};

// Keeps every line from the lowest level upwards that passes the threshold while it lives,
// from whichever thread it is logged; the hook is removed when it goes.
class LogCapture {
public:
    explicit LogCapture(LogLevel lowest = kLogLevel_Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogLine> lines() const;
    // The clock reading handed with each line, in the same order.
    QList<AbsoluteTime> times() const;
    // The messages of the lines at exactly this level.
    QStringList messages(LogLevel level) const;
    // The messages of every line kept.
    QStringList messages() const;
    void clear();

private:
    static void Record(LogLevel level, const QString& message, void* context, AbsoluteTime time);

    const LogLevel m_lowest;
    mutable std::mutex m_mutex;
    QList<LogLine> m_lines;
    QList<AbsoluteTime> m_times;
};

// Sets the log threshold while it lives and puts back the one before.
class LogThreshold {
public:
    explicit LogThreshold(LogLevel level)
        : m_saved(LogGetLevel())
    {
        LogSetLevel(level);
    }
    ~LogThreshold() { LogSetLevel(m_saved); }
    LogThreshold(const LogThreshold&) = delete;
    LogThreshold& operator=(const LogThreshold&) = delete;

private:
    const LogLevel m_saved;
};
