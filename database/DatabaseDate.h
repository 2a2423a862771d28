// The value of a date column: an AbsoluteTime (seconds since 2001-01-01 00:00:00 UTC) kept
// whole. QDateTime would round it to milliseconds, and since every update rewrites every
// column, a stored date would drift on each save. A null date stands for no date.
#pragma once

#include "AbsoluteTime.h"

#include <QMetaType>
#include <QString>

class DatabaseDate {
public:
    DatabaseDate() = default;
    explicit DatabaseDate(AbsoluteTime time)
        : m_time(time)
        , m_null(false)
    {
    }

    static DatabaseDate dateWithTimeIntervalSinceReferenceDate(AbsoluteTime time) { return DatabaseDate(time); }

    bool isNull() const { return m_null; }
    // 0.0 for a null date.
    AbsoluteTime timeIntervalSinceReferenceDate() const { return m_time; }

    // Same instant, or both null; an ordered comparison, so a NaN date equals none.
    bool operator==(const DatabaseDate& other) const
    {
        return m_null == other.m_null && (m_null || m_time == other.m_time);
    }

    // "2001-01-01 00:00:00 +0000" in UTC, independent of locale; "(null)" for no date.
    QString description() const;

private:
    AbsoluteTime m_time = 0.0;
    bool m_null = true;
};

Q_DECLARE_METATYPE(DatabaseDate)
