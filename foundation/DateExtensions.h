// Building dates from calendar components and taking them apart, whole-day counts from the
// reference date, and formatting and parsing through one process-wide cache of ICU date
// formatters keyed by locale identifier, time-zone name and format.
//
// Dates are AbsoluteTime: seconds since 2001-01-01 00:00:00 UTC. Calendar work uses one shared
// ICU calendar (the default locale's calendar) in the default time zone of the moment.
// Formats are Unicode TS #35 patterns, e.g. "yyyy-MM-dd HH:mm:ss.SSS". Every function may be
// called from any thread.
//
// A null QString locale identifier means "none" (the current default locale); a null zone
// pointer means "none" (the default time zone). Both are fixed when a formatter is created.
#pragma once

#include "AbsoluteTime.h"
#include "SpinLock.h"

#include <QString>

#include <unicode/utypes.h>

#include <cstdint>
#include <optional>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
class TimeZone;
U_NAMESPACE_END

// Lock order: LazyCacheLock before CalendarLock; DateFormatterLock is never held together with
// either of them here (the log history lock is taken before it by its callers).
extern SpinLock CalendarLock;
extern SpinLock DateFormatterLock;
// Guards the one-time caches of the foundation extensions (here the reference date).
extern SpinLock LazyCacheLock;

// The date of those components in the shared calendar and the default time zone; values
// outside their usual range are resolved by the calendar.
AbsoluteTime DateWithYearMonthDay(uint64_t year, uint64_t month, uint64_t day);
AbsoluteTime DateWithYearMonthDayHourMinuteSecond(uint64_t year, uint64_t month, uint64_t day, uint64_t hour,
    uint64_t minute, uint64_t second);
// The reference date (1 January 2001 00:00 in the default zone at first use) plus that many
// calendar days.
AbsoluteTime DateWithDaysSinceReferenceDate(int64_t days);

// Each non-null pointer receives its component of the date in the shared calendar and the
// default time zone.
void DateGetYearMonthDay(AbsoluteTime date, uint64_t* year, uint64_t* month, uint64_t* day);
void DateGetYearMonthDayHourMinuteSecond(AbsoluteTime date, uint64_t* year, uint64_t* month, uint64_t* day,
    uint64_t* hour, uint64_t* minute, uint64_t* second);
// 1 on 1 January.
uint64_t DateDaySinceBeginningOfTheYear(AbsoluteTime date);
// 00:00:00 of the date's own day in the default time zone (never the next midnight).
AbsoluteTime DateRoundedToMidnight(AbsoluteTime date);
// Whole calendar days from the reference date to the date; negative before it.
int64_t DateDaysSinceReferenceDate(AbsoluteTime date);

// The date formatted by the cached formatter of (locale identifier, zone name, format).
QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format);
QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format, const QString& localeIdentifier);
QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format, const QString& localeIdentifier,
    const icu::TimeZone* timeZone);

// The parsed date, or nothing when the string does not match the format.
std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format);
std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format,
    const QString& localeIdentifier);
std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format,
    const QString& localeIdentifier, const icu::TimeZone* timeZone);

// The shared zone named "GMT", created once.
const icu::TimeZone* GMTTimeZone();

// The cache's formatter for those keys, created on first request and kept for the life of the
// process. The caller holds DateFormatterLock around this call and its use of the formatter.
icu::SimpleDateFormat* CachedDateFormatter(const QString& format, const QString& localeIdentifier,
    const icu::TimeZone* timeZone);
