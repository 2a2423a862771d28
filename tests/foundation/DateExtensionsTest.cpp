/*
 * Tests the date helpers against dates worked out by Qt's time-zone code, in a process whose ICU
 * default zone is made Europe/Berlin before the first test. The environment sets that zone and at
 * once asks for a day count, which fixes the reference date in it. Expected instants pass through
 * DateIn, stated either as Berlin wall time or in UTC. A test that needs another default zone
 * switches it for one scope, or starts a child process with its own TZ when the reference date
 * itself must differ. The default zone is process-wide, so it must not change while the tests at
 * the end run their threads.
 */
#include "DateExtensions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A zone with daylight-saving changes, so that calendar days differ from 86400-second steps.
constexpr const char* kDefaultZone = "Europe/Berlin";

void AdoptDefaultZone(const char* name)
{
    // adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing is
    // deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(name));
}

// The reference date is built once, in the default zone of its first use: make that zone the
// test zone before any test runs, whichever runs first.
class DefaultZoneEnvironment : public testing::Environment {
public:
    // Runs once before the first test, in the parent and in each child process. Only the parent
    // replaces the zone: in a child this would hide the TZ that the child was started to try out.
    void SetUp() override
    {
        // A child keeps the machine zone its parent gave it.
        if (!IsTestChild()) {
            AdoptDefaultZone(kDefaultZone);
        }
        // Called for its side effect, so the result is dropped: it is the first use that builds
        // the reference date. Without it, a test that had switched the default zone could be the
        // first user and fix the date in the wrong zone.
        DateDaysSinceReferenceDate(0.0);
    }
};

// GoogleTest owns the registered environment and deletes it. Registration happens while statics
// are initialised, early enough for SetUp to run before the tests; the pointer itself is never
// read.
[[maybe_unused]] testing::Environment* const gDefaultZoneEnvironment = testing::AddGlobalTestEnvironment(
    new DefaultZoneEnvironment);

// Switches ICU's default zone until the end of the scope. The destructor goes back to
// kDefaultZone, not to the zone found on entry, so these scopes must not be nested: the end of an
// inner one would restore Berlin while the outer one still lives.
class ScopedDefaultZone {
public:
    explicit ScopedDefaultZone(const char* name) { AdoptDefaultZone(name); }
    ~ScopedDefaultZone() { AdoptDefaultZone(kDefaultZone); }
};

// The expected dates come from Qt's own time-zone code, independent of ICU's calendar.
AbsoluteTime DateIn(const char* zone, QDate day, QTime time = QTime(0, 0))
{
    // Starts from milliseconds so that a QTime with a fraction keeps it, then moves from the Unix
    // epoch to that of AbsoluteTime. Whole seconds are exact in a double, which is why the tests
    // can compare with EXPECT_EQ.
    const QDateTime dateTime(day, time, QTimeZone(zone));
    return double(dateTime.toMSecsSinceEpoch()) / 1000.0 - kAbsoluteTimeIntervalSince1970;
}

// Names an instant by its Berlin wall time. That is ambiguous in the hour repeated in autumn, for
// example 02:30 on 28 October 2012, so cases inside that hour use UTCDate.
AbsoluteTime LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DateIn(kDefaultZone, QDate(year, month, day), QTime(hour, minute, second));
}

// Names an instant without relying on Berlin's offset, so an error in daylight saving cannot
// cancel out on both sides of a comparison.
AbsoluteTime UTCDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DateIn("UTC", QDate(year, month, day), QTime(hour, minute, second));
}

TEST(DateExtensionsTest, ReferenceDateIsFirstMidnightOf2001InTheDefaultZone)
{
    // Midnight in Berlin on 1 January 2001 is 23:00 UTC on 31 December 2000, so a reference date
    // built in UTC would be an hour late here.
    EXPECT_EQ(DateWithDaysSinceReferenceDate(0), LocalDate(2001, 1, 1));
}

TEST(DateExtensionsTest, ComponentsBuildTheDateInTheDefaultZone)
{
    struct Case {
        uint64_t year, month, day, hour, minute, second;
        AbsoluteTime expected;
    };
    // The first two rows give the same wall time in July and January but differ in their UTC
    // offset. In the overflowing rows, month 13 of 2012 becomes January 2013, and 30 February
    // 2011, two days past the 28th, becomes 2 March.
    const Case cases[] = {
        {2012, 7, 4, 20, 30, 5, UTCDate(2012, 7, 4, 18, 30, 5)}, // summer time, UTC+2
        {2012, 1, 4, 20, 30, 5, UTCDate(2012, 1, 4, 19, 30, 5)}, // winter time, UTC+1
        {2012, 2, 29, 0, 0, 0, LocalDate(2012, 2, 29)},
        {1969, 12, 31, 23, 59, 59, LocalDate(1969, 12, 31, 23, 59, 59)},
        // Values outside their range are carried over by the calendar.
        {2012, 13, 1, 0, 0, 0, LocalDate(2013, 1, 1)},
        {2011, 2, 30, 0, 0, 0, LocalDate(2011, 3, 2)},
        {2011, 12, 31, 24, 0, 0, LocalDate(2012, 1, 1)},
        {2011, 12, 31, 23, 59, 60, LocalDate(2012, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute
                                        << ":" << c.second);
        EXPECT_EQ(DateWithYearMonthDayHourMinuteSecond(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }
    // The day that summer time ends still begins in summer time: its midnight is 22:00 UTC on the
    // 27th.
    EXPECT_EQ(DateWithYearMonthDay(2012, 10, 28), LocalDate(2012, 10, 28));
}

TEST(DateExtensionsTest, ComponentsOfADateInTheDefaultZone)
{
    struct Case {
        AbsoluteTime date;
        uint64_t year, month, day, hour, minute, second;
    };
    // At 00:59:59 UTC on 28 October the offset is still two hours, giving 02:59:59; a second later
    // it is one hour, giving 02:00:00. The row of 31 December moves into the next year, so every
    // date component changes. In 1950 Berlin kept no summer time, so June is only one hour ahead.
    const Case cases[] = {
        {UTCDate(2012, 7, 4, 18, 30, 5), 2012, 7, 4, 20, 30, 5},
        {UTCDate(2012, 12, 31, 23, 30, 0), 2013, 1, 1, 0, 30, 0},
        {UTCDate(2000, 12, 31, 23, 0, 0), 2001, 1, 1, 0, 0, 0},
        {UTCDate(2012, 10, 28, 0, 59, 59), 2012, 10, 28, 2, 59, 59}, // the repeated hour, first time
        {UTCDate(2012, 10, 28, 1, 0, 0), 2012, 10, 28, 2, 0, 0},     // the repeated hour, second time
        {UTCDate(1950, 6, 1, 10, 0, 0), 1950, 6, 1, 11, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.date);
        uint64_t components[6] = {0, 0, 0, 0, 0, 0};
        DateGetYearMonthDayHourMinuteSecond(c.date, &components[0], &components[1], &components[2], &components[3],
            &components[4], &components[5]);
        EXPECT_EQ(components[0], c.year);
        EXPECT_EQ(components[1], c.month);
        EXPECT_EQ(components[2], c.day);
        EXPECT_EQ(components[3], c.hour);
        EXPECT_EQ(components[4], c.minute);
        EXPECT_EQ(components[5], c.second);
    }
}

TEST(DateExtensionsTest, OnlyTheRequestedComponentsAreStored)
{
    // No component can have this value, so an output that was left unwritten cannot pass for a
    // right answer.
    constexpr uint64_t kUntouched = 0xDEADBEEF;
    const AbsoluteTime date = LocalDate(2012, 7, 4, 20, 30, 5);
    uint64_t month = kUntouched;
    uint64_t minute = kUntouched;
    // A null pointer means that the component is not wanted. The two outputs asked for are not
    // neighbours, so a value stored in the wrong place shows.
    DateGetYearMonthDayHourMinuteSecond(date, nullptr, &month, nullptr, nullptr, &minute, nullptr);
    EXPECT_EQ(month, 7u);
    EXPECT_EQ(minute, 30u);

    uint64_t year = kUntouched;
    uint64_t day = kUntouched;
    DateGetYearMonthDay(date, &year, nullptr, &day);
    EXPECT_EQ(year, 2012u);
    EXPECT_EQ(day, 4u);
    // With nothing requested there is nothing to compare: the call only has to accept three null
    // pointers and return.
    DateGetYearMonthDay(date, nullptr, nullptr, nullptr);
}

TEST(DateExtensionsTest, DayOfTheYearCountsFromOneOnFirstJanuary)
{
    struct Case {
        AbsoluteTime date;
        uint64_t expected;
    };
    // 2012 is a leap year: 25 March is 31 + 29 + 25 = 85, and 31 December is 366 against 365 in
    // 2013. The time of day must not matter, so 1 January counts as 1 at midnight and one second
    // before the next.
    const Case cases[] = {
        {LocalDate(2012, 1, 1), 1},
        {LocalDate(2012, 1, 1, 23, 59, 59), 1},
        {LocalDate(2012, 2, 1, 12, 0, 0), 32},
        {LocalDate(2012, 3, 25, 23, 0, 0), 85},    // the spring change leaves a 23-hour day
        {LocalDate(2012, 10, 28, 23, 30, 0), 302}, // the autumn change makes a 25-hour day
        {LocalDate(2012, 12, 31, 23, 59, 59), 366},
        {LocalDate(2013, 12, 31), 365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected " << c.expected);
        EXPECT_EQ(DateDaySinceBeginningOfTheYear(c.date), c.expected);
    }
}

TEST(DateExtensionsTest, DaysSinceReferenceDateCountOnlyWholeCalendarDays)
{
    struct Case {
        AbsoluteTime date;
        int64_t expected;
    };
    // The count is cut towards zero, not down: noon on 31 December 2000 is half a day before the
    // reference and gives 0, and one day and a second before it gives -1. Midnight of 26 March
    // 2001 is 84 calendar days on, though an hour short of 84 times 86400 seconds, so dividing
    // seconds would give 83.
    const Case cases[] = {
        {LocalDate(2001, 1, 1), 0},
        {LocalDate(2001, 1, 1, 23, 59, 0), 0},
        {LocalDate(2001, 1, 2), 1},
        {LocalDate(2000, 12, 31), -1},
        {LocalDate(2000, 12, 31, 12, 0, 0), 0},
        {LocalDate(2000, 12, 30, 23, 59, 59), -1},
        // Around the daylight-saving changes of 2001 (25 March, 28 October).
        {LocalDate(2001, 3, 26), 84},
        {LocalDate(2001, 3, 25, 23, 59, 59), 83},
        {LocalDate(2001, 10, 28, 23, 30, 0), 300},
        {LocalDate(2001, 10, 29), 301},
        {LocalDate(2012, 7, 4), 4202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected " << c.expected);
        EXPECT_EQ(DateDaysSinceReferenceDate(c.date), c.expected);
    }
}

TEST(DateExtensionsTest, DaysAddedToTheReferenceDateAreCalendarDays)
{
    const QDate reference(2001, 1, 1);
    // Goes both ways for each day from October 1998 to November 2022: the number must give
    // Berlin's midnight, and that midnight must give the number back. Exact midnights lose nothing
    // to the cut towards zero, so negative days return unchanged too.
    for (int64_t days = -800; days <= 8000; ++days) {
        const AbsoluteTime date = DateWithDaysSinceReferenceDate(days);
        const AbsoluteTime expected = DateIn(kDefaultZone, reference.addDays(days));
        if (date != expected || DateDaysSinceReferenceDate(date) != days) {
            ADD_FAILURE() << "day " << days << ": date " << date << ", expected " << expected << ", counted "
                          << DateDaysSinceReferenceDate(date);
            // One wrong offset can spoil thousands of later days, so the first failure ends the
            // loop.
            break;
        }
    }
}

// Runs in a child whose machine zone is given by TZ: the reference date and every day after it
// are built in that zone.
TEST(DateExtensionsChild, DISABLED_DayCountsInTheMachineZone)
{
    icu::UnicodeString identifier;
    // createDefault returns a copy that the caller owns, hence the unique_ptr.
    std::unique_ptr<icu::TimeZone> machineZone(icu::TimeZone::createDefault());
    machineZone->getID(identifier);
    // The length is passed because the buffer of a UnicodeString need not end in a null character.
    const QString zone = QString::fromUtf16(identifier.getBuffer(), identifier.length());
    // Proves that ICU took its zone from TZ. Otherwise the loop below could pass in some other
    // zone and show nothing about the one asked for.
    ASSERT_EQ(zone, qEnvironmentVariable("TZ"));

    const QDate reference(2001, 1, 1);
    // Compares calendar days, not instants of midnight, because a zone that skips midnight has
    // days that start at 01:00. The range runs from late 1999 to early 2020.
    for (int64_t days = -400; days <= 7000; ++days) {
        const AbsoluteTime date = DateWithDaysSinceReferenceDate(days);
        uint64_t year = 0;
        uint64_t month = 0;
        uint64_t day = 0;
        DateGetYearMonthDay(date, &year, &month, &day);
        const QDate expected = reference.addDays(days);
        const int64_t counted = DateDaysSinceReferenceDate(date);
        if (QDate(int(year), int(month), int(day)) != expected || counted != days) {
            ADD_FAILURE() << "day " << days << " fell on " << year << "-" << month << "-" << day << ", counted "
                          << counted;
            break;
        }
    }
}

TEST(DateExtensionsTest, DayCountsHoldInZonesWithUnusualDaylightSavingRules)
{
    // São Paulo skipped midnight itself, Lord Howe moves by half an hour, St. John's keeps
    // -3:30 with its changes, Kiritimati is fourteen hours ahead of UTC.
    for (const char* zone : {"America/Sao_Paulo", "Australia/Lord_Howe", "America/St_Johns", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        // Each zone needs a process of its own: the reference date is built once per process, and
        // here it already belongs to Berlin.
        const ChildResult result = RunTestInChild(
            QStringLiteral("DateExtensionsChild.DISABLED_DayCountsInTheMachineZone"),
            {QStringLiteral("TZ=") + QString::fromLatin1(zone)});
        EXPECT_EQ(result.exitStatus, 0) << result.standardOutput.constData();
        // By default GoogleTest also exits with 0 when no test ran, so the exit status alone is
        // not enough. The summary line shows that the one disabled test really was executed.
        EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test")) << result.standardOutput.constData();
    }
}

TEST(DateExtensionsTest, RoundingToMidnightGivesTheStartOfTheSameDay)
{
    struct Case {
        AbsoluteTime date;
        AbsoluteTime expected;
    };
    // The result goes back to the start of the day, never on to the nearer midnight, and a
    // midnight stays as it is. On the two change days 23:59:59 lies 22:59:59 and 24:59:59 after
    // midnight in elapsed time, so subtracting the wall-clock time would miss by an hour.
    const Case cases[] = {
        {LocalDate(2012, 7, 4, 23, 59, 59), LocalDate(2012, 7, 4)},
        {LocalDate(2012, 7, 4) + 0.5, LocalDate(2012, 7, 4)},
        {LocalDate(2012, 7, 4), LocalDate(2012, 7, 4)},
        {LocalDate(2012, 3, 25, 23, 59, 59), LocalDate(2012, 3, 25)},
        {LocalDate(2012, 10, 28, 23, 59, 59), LocalDate(2012, 10, 28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.date);
        EXPECT_EQ(DateRoundedToMidnight(c.date), c.expected);
    }
}

TEST(DateExtensionsTest, FormatsWithTheCachedFormatter)
{
    const icu::TimeZone* gmt = GMTTimeZone();
    // A quarter of a second is exact in binary, so the milliseconds must read 250 with no
    // rounding.
    const AbsoluteTime date = UTCDate(2012, 7, 4, 18, 30, 5) + 0.25;
    struct Case {
        const char* format;
        QString locale;
        const icu::TimeZone* zone;
        const char* expected;
    };
    // Formats without S drop the fraction. A null zone means the default zone, so 18:30 UTC is
    // written as 20:30. The locale changes the names of day and month, while their order stays
    // that of the format.
    const Case cases[] = {
        {"yyyy:MM:dd HH:mm:ss", "en_US", gmt, "2012:07:04 18:30:05"},
        {"yyyy-MM-dd'T'HH:mm:ss", "en_US", gmt, "2012-07-04T18:30:05"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "en_US", gmt, "2012-07-04 18:30:05.250"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "en_US", nullptr, "2012-07-04 20:30:05.250"},
        {"EEEE d MMMM", "en_US", gmt, "Wednesday 4 July"},
        {"EEEE d MMMM", "fr_FR", gmt, "mercredi 4 juillet"},
        {"EEEE d MMMM", "de_DE", gmt, "Mittwoch 4 Juli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(DateStringWithCachedFormat(date, QString::fromLatin1(c.format), c.locale, c.zone),
            QString::fromUtf8(c.expected));
    }
    // The shorter forms take no zone: the default zone.
    EXPECT_EQ(DateStringWithCachedFormat(date, "HH:mm:ss", "en_US"), "20:30:05");
    EXPECT_EQ(DateStringWithCachedFormat(date, "yyyy-MM-dd HH:mm"), "2012-07-04 20:30");
}

TEST(DateExtensionsTest, ParsesOnlyTextInTheFormOfTheFormat)
{
    const icu::TimeZone* gmt = GMTTimeZone();
    const AbsoluteTime expected = UTCDate(2012, 7, 4, 18, 30, 5);
    struct Case {
        const char* text;
        const char* format;
        std::optional<AbsoluteTime> expected;
    };
    // The whole text has to match: other separators, a missing time and trailing words are each
    // refused. Month 13 with day 45 is refused as well, whereas
    // DateWithYearMonthDayHourMinuteSecond carries such values over.
    const Case cases[] = {
        {"2012:07:04 18:30:05", "yyyy:MM:dd HH:mm:ss", expected},
        {"2012-07-04T18:30:05", "yyyy-MM-dd'T'HH:mm:ss", expected},
        {"2012-07-04 18:30:05.250", "yyyy-MM-dd HH:mm:ss.SSS", expected + 0.25},
        {"2012-07-04T18:30:05", "yyyy:MM:dd HH:mm:ss", std::nullopt},
        {"2012:07:04 18:30:05 and more", "yyyy:MM:dd HH:mm:ss", std::nullopt},
        {"2012:07:04", "yyyy:MM:dd HH:mm:ss", std::nullopt},
        {"2012:13:45 18:30:05", "yyyy:MM:dd HH:mm:ss", std::nullopt},
        {"", "yyyy:MM:dd HH:mm:ss", std::nullopt},
        {"not a date", "yyyy:MM:dd HH:mm:ss", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateWithStringCachedFormat(QString::fromLatin1(c.text), QString::fromLatin1(c.format), "en_US", gmt),
            c.expected);
    }
    // Without a zone the text is read in the default zone.
    EXPECT_EQ(DateWithStringCachedFormat("2012-07-04 20:30:05", "yyyy-MM-dd HH:mm:ss"), expected);
    // In July 20:30:05 in Berlin is 18:30:05 UTC, the same instant that the GMT rows expect.
    EXPECT_EQ(DateWithStringCachedFormat("2012-07-04 20:30:05", "yyyy-MM-dd HH:mm:ss", "en_US"), expected);
    EXPECT_EQ(DateWithStringCachedFormat("4 July 2012", "yyyy-MM-dd HH:mm:ss"), std::nullopt);
}

TEST(DateExtensionsTest, EqualKeysShareOneFormatter)
{
    // The quoted words make this key differ from the formats of the other tests, so their entries
    // play no part here.
    const QString format = "yyyy 'shared formatter'";
    std::unique_ptr<icu::TimeZone> otherGMT(icu::TimeZone::createTimeZone("GMT"));
    std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    // CachedDateFormatter is called directly here, so the test holds the lock itself across the
    // lookups. The tests that go through DateStringWithCachedFormat take no lock.
    std::lock_guard guard(DateFormatterLock);
    icu::SimpleDateFormat* const formatter = CachedDateFormatter(format, "en_US", GMTTimeZone());
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(CachedDateFormatter(format, "en_US", GMTTimeZone()), formatter);
    // Zones are keyed by name alone.
    EXPECT_EQ(CachedDateFormatter(format, "en_US", otherGMT.get()), formatter);

    // Any other format, identifier (compared as text) or zone name gets its own formatter.
    EXPECT_NE(CachedDateFormatter(format + " ", "en_US", GMTTimeZone()), formatter);
    // The key is compared as written: en_US and en-US name the same locale to ICU but still get
    // two formatters. A null zone is a key of its own too, apart from any named zone.
    EXPECT_NE(CachedDateFormatter(format, "en_GB", GMTTimeZone()), formatter);
    EXPECT_NE(CachedDateFormatter(format, "en-US", GMTTimeZone()), formatter);
    EXPECT_NE(CachedDateFormatter(format, "en_US", tokyo.get()), formatter);
    EXPECT_NE(CachedDateFormatter(format, "en_US", nullptr), formatter);

    // No identifier and the empty identifier are one entry.
    EXPECT_EQ(CachedDateFormatter(format, QString(), nullptr), CachedDateFormatter(format, "", nullptr));
}

TEST(DateExtensionsTest, FormatterKeepsTheDefaultZoneOfItsCreation)
{
    const AbsoluteTime date = UTCDate(2012, 7, 4, 18, 30, 5);
    // This first use creates the formatter while Berlin is the default. The quoted words keep the
    // key private to this test, as an entry left by another test would already have its zone.
    EXPECT_EQ(DateStringWithCachedFormat(date, "HH:mm 'kept zone'", "en_US"), "20:30 kept zone");
    ScopedDefaultZone tokyo("Asia/Tokyo");
    // The key holds only the null zone, not the default zone's name, so the entry made in Berlin
    // is found again and still writes 20:30, although Tokyo would read 03:30 on the next day. The
    // entry made below for the new zone likewise stays on Tokyo time after this scope ends.
    EXPECT_EQ(DateStringWithCachedFormat(date, "HH:mm 'kept zone'", "en_US"), "20:30 kept zone");
    // A formatter made now takes the new default zone; the calendar follows it at once.
    EXPECT_EQ(DateStringWithCachedFormat(date, "HH:mm 'new zone'", "en_US"), "03:30 new zone");
    uint64_t hour = 0;
    DateGetYearMonthDayHourMinuteSecond(date, nullptr, nullptr, nullptr, &hour, nullptr, nullptr);
    EXPECT_EQ(hour, 3u);
}

TEST(DateExtensionsTest, ThreadsShareTheCalendarAndTheFormatterCache)
{
    // Every thread splits dates with the one calendar and formats through one shared formatter
    // while the others keep adding formatters of their own to the cache; each must still get
    // its own date's components and text.
    constexpr int kThreads = 8;
    constexpr int kDatesPerThread = 2000;
    // Each thread counts in its own element and the vector is never resized, so no lock is needed.
    // Counting also avoids thousands of failure messages from inside the threads.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < kDatesPerThread; ++i) {
                // Threads start 97 days apart and step by 7919 seconds, about 183 days in 2000
                // steps. At the same i two threads are on different dates, so components taken
                // from another thread's date show up.
                const qint64 seconds = 86400LL * 97 * t + 7919LL * i;
                const AbsoluteTime date = double(seconds);
                const QString expected = QDateTime::fromSecsSinceEpoch(seconds + qint64(kAbsoluteTimeIntervalSince1970),
                    QTimeZone("UTC"))
                                             .toString("yyyy-MM-dd HH:mm:ss");
                if (DateStringWithCachedFormat(date, "yyyy-MM-dd HH:mm:ss", "en_US", GMTTimeZone()) != expected) {
                    ++mismatches[t];
                }
                const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds + qint64(kAbsoluteTimeIntervalSince1970),
                    QTimeZone(kDefaultZone));
                uint64_t day = 0;
                uint64_t hour = 0;
                uint64_t minute = 0;
                DateGetYearMonthDayHourMinuteSecond(date, nullptr, nullptr, &day, &hour, &minute, nullptr);
                if (day != uint64_t(local.date().day()) || hour != uint64_t(local.time().hour())
                    || minute != uint64_t(local.time().minute())) {
                    ++mismatches[t];
                }
                // Each thread makes 200 formats of its own, 1600 in all, and uses each ten times,
                // so the cache is both growing and being hit. The quotes keep the prefix literal:
                // thread 3 at step 17 writes "3-17 " before the date.
                const QString own = QString("'%1-%2' yyyy-MM-dd HH:mm:ss").arg(t).arg(i % 200);
                const QString prefix = QString("%1-%2 ").arg(t).arg(i % 200);
                if (DateStringWithCachedFormat(date, own, "en_US", GMTTimeZone()) != prefix + expected) {
                    ++mismatches[t];
                }
            }
        });
    }
    // The counters may be read only after every thread has been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

TEST(DateExtensionsTest, GMTZoneIsCreatedOnce)
{
    // Sized before the threads start, so each one writes its own element without a lock. When this
    // test runs alone, the threads race for the very first call.
    std::vector<const icu::TimeZone*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([i, &seen] { seen[i] = GMTTimeZone(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const icu::TimeZone* zone = GMTTimeZone();
    ASSERT_NE(zone, nullptr);
    for (const icu::TimeZone* other : seen) {
        EXPECT_EQ(other, zone);
    }
    // The name matters besides the offset, because the formatter cache tells zones apart by name.
    icu::UnicodeString identifier;
    EXPECT_EQ(zone->getID(identifier), icu::UnicodeString(u"GMT"));
    EXPECT_EQ(zone->getRawOffset(), 0);
    EXPECT_FALSE(zone->useDaylightTime());
}

}
