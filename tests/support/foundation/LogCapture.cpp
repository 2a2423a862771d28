/*
 * Registers itself as the log's callback with its own address as context, so the static Record can
 * find the object again. Record appends to two parallel lists under the mutex, and the readers
 * copy from them under the same mutex, so a result is not changed by lines logged later.
 */
#include "LogCapture.h"

LogCapture::LogCapture(LogLevel lowest)
    : m_lowest(lowest)
{
    // Comes last in construction, since lines may arrive from this moment on.
    LogSetCallback(&Record, this);
}

LogCapture::~LogCapture()
{
    LogSetCallback(nullptr, nullptr);
}

void LogCapture::Record(LogLevel level, const QString& message, void* context, AbsoluteTime time)
{
    auto& capture = *static_cast<LogCapture*>(context);
    // Checked without the lock, as m_lowest is constant.
    if (level < capture.m_lowest) {
        return;
    }
    std::lock_guard guard(capture.m_mutex);
    capture.m_lines.append({level, message});
    capture.m_times.append(time);
}

QList<LogLine> LogCapture::lines() const
{
    std::lock_guard guard(m_mutex);
    return m_lines;
}

QList<AbsoluteTime> LogCapture::times() const
{
    std::lock_guard guard(m_mutex);
    return m_times;
}

QStringList LogCapture::messages(LogLevel level) const
{
    std::lock_guard guard(m_mutex);
    QStringList messages;
    for (const LogLine& line : m_lines) {
        if (line.level == level) {
            messages.append(line.message);
        }
    }
    return messages;
}

QStringList LogCapture::messages() const
{
    std::lock_guard guard(m_mutex);
    QStringList messages;
    for (const LogLine& line : m_lines) {
        messages.append(line.message);
    }
    return messages;
}

void LogCapture::clear()
{
    std::lock_guard guard(m_mutex);
    m_lines.clear();
    m_times.clear();
}
