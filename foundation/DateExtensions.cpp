/*
 * Converts AbsoluteTime to ICU's UDate on the way in and back on the way out, with the calendar or
 * formatting work done in between. Component and day-count functions pass a lambda to
 * WithSharedCalendar, which runs it on the one calendar under CalendarLock. Text functions fetch a
 * formatter from a three-level cache and use it under DateFormatterLock. The reference date is
 * computed once through the same calendar path, so it has to be fetched before CalendarLock is
 * taken.
 */
#include "DateExtensions.h"

#include "Logging.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

SpinLock CalendarLock;
SpinLock DateFormatterLock;
SpinLock LazyCacheLock;

namespace {

// Created at first use and kept until the process ends; never destroyed, so that a thread
// still formatting while the process exits finds them intact.
icu::Calendar* gSharedCalendar = nullptr;

// Publishes gReferenceDate: the flag is set after the value is written, so a thread that sees true
// may read the plain double without a lock.
std::atomic<bool> gHasReferenceDate = false;
AbsoluteTime gReferenceDate = 0.0;

// UDate counts milliseconds from the Unix epoch, so 0.0 becomes 978307200000.0.
UDate UDateFromAbsoluteTime(AbsoluteTime date)
{
    return (date + kAbsoluteTimeIntervalSince1970) * 1000.0;
}

AbsoluteTime AbsoluteTimeFromUDate(UDate date)
{
    return date / 1000.0 - kAbsoluteTimeIntervalSince1970;
}

icu::UnicodeString UnicodeStringFromQString(const QString& string)
{
    // The size counts UTF-16 units, as ICU does, so a character outside the basic plane counts as
    // two on both sides. The text is copied, so the result may outlive the QString.
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(string.utf16()), int32_t(string.size()));
}

QString QStringFromUnicodeString(const icu::UnicodeString& string)
{
    // ICU's buffer need not end in a null character, so the length must be passed.
    return QString::fromUtf16(string.getBuffer(), string.length());
}

// Runs one calendar operation on the shared calendar, set to the default zone of the moment.
template <typename Operation>
auto WithSharedCalendar(Operation operation)
{
    // The zone is made outside the lock; the calendar adopts it inside.
    std::unique_ptr<icu::TimeZone> defaultZone(icu::TimeZone::createDefault());
    std::unique_lock guard(CalendarLock);
    if (gSharedCalendar == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
        if (U_FAILURE(status) || calendar == nullptr) {
            // Released by hand so that logging runs without CalendarLock held.
            guard.unlock();
            // Without a calendar ICU's data is missing: no date can be built.
            LOG_CONDITION_FAILED();
            abort();
        }
        gSharedCalendar = calendar.release();
    }
    // Done for every operation, so a changed default zone takes effect at the next one. The time
    // and fields left by the previous operation are still in the calendar, so an operation must
    // begin with setTime or clear.
    gSharedCalendar->adoptTimeZone(defaultZone.release());
    // The operation runs with CalendarLock held and must not call anything that takes it again,
    // such as DateWithYearMonthDay or CachedReferenceDate.
    return operation(*gSharedCalendar);
}

// Calendar components into a date: the calendar resolves values outside their range.
UDate CalendarDateFromComponents(icu::Calendar& calendar, uint64_t year, uint64_t month, uint64_t day, uint64_t hour,
    uint64_t minute, uint64_t second)
{
    UErrorCode status = U_ZERO_ERROR;
    // Without this, fields left by an earlier operation, milliseconds among them, would mix into
    // the new date.
    calendar.clear();
    calendar.set(UCAL_YEAR, int32_t(year));
    // ICU counts months from 0, so January is 0. In a Gregorian calendar, month 13 of 2023
    // resolves to January 2024, and 30 February 2023 to 2 March.
    calendar.set(UCAL_MONTH, int32_t(month) - 1);
    calendar.set(UCAL_DATE, int32_t(day));
    calendar.set(UCAL_HOUR_OF_DAY, int32_t(hour));
    calendar.set(UCAL_MINUTE, int32_t(minute));
    calendar.set(UCAL_SECOND, int32_t(second));
    return calendar.getTime(status);
}

// Whole days from start to end: the largest count that can be added to start without passing
// end (negative in the same way when end lies before start).
int64_t CalendarDayDifference(icu::Calendar& calendar, UDate start, UDate end)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(start, status);
    // Partial days are dropped: from 1 January 00:00 to 2 January 23:00 is 1, and to a time 36
    // hours before the start is -1. The call also moves the calendar's own time, so it must be set
    // again before further use.
    return calendar.fieldDifference(end, UCAL_DATE, status);
}

AbsoluteTime CachedReferenceDate()
{
    if (gHasReferenceDate.load(std::memory_order_acquire)) {
        return gReferenceDate;
    }
    std::lock_guard guard(LazyCacheLock);
    // Another thread may have stored the date while this one waited for the lock.
    if (!gHasReferenceDate.load(std::memory_order_relaxed)) {
        // Takes CalendarLock while LazyCacheLock is held, which sets the lock order for both.
        gReferenceDate = DateWithYearMonthDay(2001, 1, 1);
        gHasReferenceDate.store(true, std::memory_order_release);
    }
    return gReferenceDate;
}

struct QStringHash {
    size_t operator()(const QString& string) const noexcept { return qHash(string); }
};

using FormatterByFormat = std::unordered_map<QString, std::unique_ptr<icu::SimpleDateFormat>, QStringHash>;
using FormattersByZone = std::unordered_map<QString, FormatterByFormat, QStringHash>;
using DateFormatterCache = std::unordered_map<QString, FormattersByZone, QStringHash>;

// Nested by locale identifier, then zone name, then format, and guarded by DateFormatterLock.
// Entries are not removed, so a formatter pointer handed out earlier stays valid as the cache
// grows.
DateFormatterCache* gDateFormatterCache = nullptr;

std::unique_ptr<icu::SimpleDateFormat> MakeDateFormatter(const QString& format, const QString& localeIdentifier,
    const icu::TimeZone* timeZone)
{
    const icu::Locale locale = localeIdentifier.isNull()
        ? icu::Locale::getDefault()
        : icu::Locale::createFromName(localeIdentifier.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(UnicodeStringFromQString(format), locale, status);
    if (U_FAILURE(status)) {
        // A pattern ICU rejects still gets a formatter, one that yields empty text.
        UErrorCode emptyStatus = U_ZERO_ERROR;
        // A fresh status is needed because ICU calls do nothing when given one that already holds
        // a failure.
        formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), locale, emptyStatus);
    }
    // The formatter takes ownership of its zone, so the caller's zone is cloned and remains the
    // caller's.
    formatter->adoptTimeZone(timeZone != nullptr ? timeZone->clone() : icu::TimeZone::createDefault());
    // Parsing takes the whole text in the exact form of the pattern.
    formatter->setLenient(false);
    return formatter;
}

}

AbsoluteTime DateWithYearMonthDay(uint64_t year, uint64_t month, uint64_t day)
{
    return DateWithYearMonthDayHourMinuteSecond(year, month, day, 0, 0, 0);
}

AbsoluteTime DateWithYearMonthDayHourMinuteSecond(uint64_t year, uint64_t month, uint64_t day, uint64_t hour,
    uint64_t minute, uint64_t second)
{
    const UDate date = WithSharedCalendar([&](icu::Calendar& calendar) {
        return CalendarDateFromComponents(calendar, year, month, day, hour, minute, second);
    });
    // With a default zone of UTC, 1 January 2001 00:00 gives 0.0; with one two hours ahead of UTC
    // it gives -7200.0.
    return AbsoluteTimeFromUDate(date);
}

AbsoluteTime DateWithDaysSinceReferenceDate(int64_t days)
{
    // Fetched before the lambda runs, since the first call builds it under CalendarLock.
    const UDate reference = UDateFromAbsoluteTime(CachedReferenceDate());
    const UDate date = WithSharedCalendar([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(reference, status);
        // Adding calendar days keeps the local time of day across daylight-saving changes, where
        // adding multiples of 86400 seconds would drift by an hour. From 1 January 2001, 31 days
        // lead to 1 February.
        calendar.add(UCAL_DATE, int32_t(days), status);
        return calendar.getTime(status);
    });
    return AbsoluteTimeFromUDate(date);
}

void DateGetYearMonthDay(AbsoluteTime date, uint64_t* year, uint64_t* month, uint64_t* day)
{
    DateGetYearMonthDayHourMinuteSecond(date, year, month, day, nullptr, nullptr, nullptr);
}

void DateGetYearMonthDayHourMinuteSecond(AbsoluteTime date, uint64_t* year, uint64_t* month, uint64_t* day,
    uint64_t* hour, uint64_t* minute, uint64_t* second)
{
    // Carries the values out of the locked section, so the caller's pointers are written after
    // CalendarLock is released.
    struct Components {
        int32_t year, month, day, hour, minute, second;
    };
    const Components components = WithSharedCalendar([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(UDateFromAbsoluteTime(date), status);
        // The month is shifted back to start at 1. Fractions of a second are dropped downwards: in
        // UTC, -0.5 reads as 23:59:59 on 31 December 2000.
        return Components{calendar.get(UCAL_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
            calendar.get(UCAL_DATE, status), calendar.get(UCAL_HOUR_OF_DAY, status), calendar.get(UCAL_MINUTE, status),
            calendar.get(UCAL_SECOND, status)};
    });
    if (year != nullptr) {
        *year = uint64_t(components.year);
    }
    if (month != nullptr) {
        *month = uint64_t(components.month);
    }
    if (day != nullptr) {
        *day = uint64_t(components.day);
    }
    if (hour != nullptr) {
        *hour = uint64_t(components.hour);
    }
    if (minute != nullptr) {
        *minute = uint64_t(components.minute);
    }
    if (second != nullptr) {
        *second = uint64_t(components.second);
    }
}

uint64_t DateDaySinceBeginningOfTheYear(AbsoluteTime date)
{
    const int64_t days = WithSharedCalendar([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        const UDate receiver = UDateFromAbsoluteTime(date);
        calendar.setTime(receiver, status);
        // Read before the clear below, which erases it.
        const int32_t year = calendar.get(UCAL_YEAR, status);
        calendar.clear();
        // With the other fields cleared, the year alone resolves to its first day at 00:00.
        calendar.set(UCAL_YEAR, year);
        const UDate startOfYear = calendar.getTime(status);
        return CalendarDayDifference(calendar, startOfYear, receiver);
    });
    // The difference is 0 on the first day, hence the added 1: 1 March 2001 lies 31 + 28 = 59 days
    // after 1 January and gives 60.
    return uint64_t(days + 1);
}

AbsoluteTime DateRoundedToMidnight(AbsoluteTime date)
{
    uint64_t year = 0;
    uint64_t month = 0;
    uint64_t day = 0;
    // Going through components, not a division by 86400, finds local midnight even on days of 23
    // or 25 hours. In UTC, 66600.0 (18:30 on 1 January 2001) becomes 0.0.
    DateGetYearMonthDay(date, &year, &month, &day);
    return DateWithYearMonthDay(year, month, day);
}

int64_t DateDaysSinceReferenceDate(AbsoluteTime date)
{
    // Fetched before CalendarLock: building it takes that lock under LazyCacheLock.
    const UDate reference = UDateFromAbsoluteTime(CachedReferenceDate());
    return WithSharedCalendar([&](icu::Calendar& calendar) {
        return CalendarDayDifference(calendar, reference, UDateFromAbsoluteTime(date));
    });
}

icu::SimpleDateFormat* CachedDateFormatter(const QString& format, const QString& localeIdentifier,
    const icu::TimeZone* timeZone)
{
    if (gDateFormatterCache == nullptr) {
        gDateFormatterCache = new DateFormatterCache;
    }
    // No identifier and the empty identifier share one entry; zones are keyed by name alone.
    FormattersByZone& byZone = (*gDateFormatterCache)[localeIdentifier.isNull() ? QString("") : localeIdentifier];
    // The empty name stands for the default zone, so a request without a zone has its own entry,
    // apart from one that names the same zone explicitly.
    QString zoneName("");
    if (timeZone != nullptr) {
        icu::UnicodeString identifier;
        zoneName = QStringFromUnicodeString(timeZone->getID(identifier));
    }
    // Indexing inserts an empty pointer for a new key; the reference lets the code below fill that
    // same slot without a second lookup.
    std::unique_ptr<icu::SimpleDateFormat>& formatter = byZone[zoneName][format];
    if (formatter == nullptr) {
        formatter = MakeDateFormatter(format, localeIdentifier, timeZone);
    }
    return formatter.get();
}

QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format)
{
    return DateStringWithCachedFormat(date, format, QString(), nullptr);
}

QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format, const QString& localeIdentifier)
{
    return DateStringWithCachedFormat(date, format, localeIdentifier, nullptr);
}

QString DateStringWithCachedFormat(AbsoluteTime date, const QString& format, const QString& localeIdentifier,
    const icu::TimeZone* timeZone)
{
    icu::UnicodeString text;
    {
        // Held through the formatting as well as the lookup, because a SimpleDateFormat changes
        // its internal calendar while it works and is shared by all threads.
        std::lock_guard guard(DateFormatterLock);
        CachedDateFormatter(format, localeIdentifier, timeZone)->format(UDateFromAbsoluteTime(date), text);
    }
    return QStringFromUnicodeString(text);
}

std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format)
{
    return DateWithStringCachedFormat(string, format, QString(), nullptr);
}

std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format,
    const QString& localeIdentifier)
{
    return DateWithStringCachedFormat(string, format, localeIdentifier, nullptr);
}

std::optional<AbsoluteTime> DateWithStringCachedFormat(const QString& string, const QString& format,
    const QString& localeIdentifier, const icu::TimeZone* timeZone)
{
    const icu::UnicodeString text = UnicodeStringFromQString(string);
    icu::ParsePosition position(0);
    UDate date = 0.0;
    {
        std::lock_guard guard(DateFormatterLock);
        // A failed parse returns 0, which is also the valid date 1 January 1970, so success is
        // judged by the position and not by this value.
        date = CachedDateFormatter(format, localeIdentifier, timeZone)->parse(text, position);
    }
    // Only the whole string in the form of the pattern is a date.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) {
        // For example, "2001-01-01x" against "yyyy-MM-dd" stops at index 10 of 11 and is refused.
        return std::nullopt;
    }
    return AbsoluteTimeFromUDate(date);
}

const icu::TimeZone* GMTTimeZone()
{
    // Initialised once even when several threads call together. The zone is shared and must not be
    // deleted by callers; MakeDateFormatter clones it.
    static const icu::TimeZone* const zone = [] {
        icu::TimeZone* created = icu::TimeZone::createTimeZone("GMT");
        // For a name it does not know, ICU returns its unknown zone and not null, so both results
        // are checked.
        if (created == nullptr || *created == icu::TimeZone::getUnknown()) {
            LOG_CONDITION_FAILED();
        }
        return created;
    }();
    return zone;
}
