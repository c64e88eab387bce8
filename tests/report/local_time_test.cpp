// What a person types and reads of time: offsets, the local calendar's days,
// and local times with their offset named, under zones set by the test.

#include "local_time.h"

#include <gtest/gtest.h>

#include "local_zone.h"
#include "record_source.h"
#include "update_record.h"

namespace {

// Dereferenced unchecked, so the tables below must hold well-formed times.
TimePoint Utc(const char* text) { return *ParseIsoUtc(text); }

}  // namespace

TEST(LocalTime, TimesWithAnOffsetAreTakenAtThatOffset) {
    struct Case {
        const char* text;
        const char* means;  // nullptr: refused
    };
    // The offset is taken away to get UTC: 10:00+03:00 is 07:00, and 01:00+03:00 falls on the day
    // before. The colon in the offset is optional. Refused are an offset after Z, a one-digit
    // hour, 15 hours, 60 minutes, anything trailing, a bare sign, and an offset on a date with no
    // time.
    const Case cases[] = {
        {"2027-01-04T10:00+03:00", "2027-01-04T07:00:00.000Z"},
        {"2027-01-04 10:00:30+0300", "2027-01-04T07:00:30.000Z"},
        {"2027-01-04T01:00:00.5+03:00", "2027-01-03T22:00:00.500Z"},
        {"2027-01-04T10:00-05:30", "2027-01-04T15:30:00.000Z"},
        {"2027-01-04T10:00+00:00", "2027-01-04T10:00:00.000Z"},
        {"2027-01-04T10:00", "2027-01-04T10:00:00.000Z"},  // no offset: UTC, as ever
        {"2027-01-04T10:00Z+03:00", nullptr},
        {"2027-01-04T10:00+3:00", nullptr},
        {"2027-01-04T10:00+15:00", nullptr},
        {"2027-01-04T10:00+03:60", nullptr},
        {"2027-01-04T10:00+03:00x", nullptr},
        {"2027-01-04T10:00+", nullptr},
        {"2027-01-04+03:00", nullptr},
        {"tomorrow", nullptr},
    };
    for (const auto& c : cases) {
        // A text that names an exact time means the same at either end of a range, unlike "today"
        // below.
        for (const bool endOfRange : {false, true}) {
            const auto when = ParseTimeBound(c.text, endOfRange);
            if (!c.means) {
                EXPECT_FALSE(when.Ok()) << c.text;
                continue;
            }
            ASSERT_TRUE(when.Ok()) << c.text << ": " << when.Reason();
            EXPECT_EQ(IsoUtc(*when), c.means) << c.text;
        }
    }
}

// A plant three hours ahead of UTC: its day runs from 21:00 UTC the day
// before, and an hour after its midnight is already today, not yesterday.
TEST(LocalTime, TodayAndYesterdayAreDaysOfTheLocalCalendar) {
    struct Case {
        const char* zone;
        const char* now;
        const char* text;
        bool endOfRange;
        const char* means;
    };
    // POSIX signs are reversed: UTC-3 is ahead of UTC, UTC+5 behind. As the end of a range a day
    // means the midnight that closes it, so yesterday's end equals today's start. Under UTC+5,
    // 03:00 UTC on 1 January is still 22:00 on 31 December, so today began at 05:00 UTC that day.
    // Names like Europe/Moscow are left out on Windows, whose C runtime does not know them.
    const Case cases[] = {
        {"UTC-3", "2027-01-03T22:30:00Z", "today", false, "2027-01-03T21:00:00.000Z"},
        {"UTC-3", "2027-01-03T22:30:00Z", "today", true, "2027-01-04T21:00:00.000Z"},
        {"UTC-3", "2027-01-03T22:30:00Z", "yesterday", false, "2027-01-02T21:00:00.000Z"},
        {"UTC-3", "2027-01-03T22:30:00Z", "yesterday", true, "2027-01-03T21:00:00.000Z"},
        {"UTC-3", "2027-01-04T12:00:00Z", "today", false, "2027-01-03T21:00:00.000Z"},
        // Behind UTC: the local day ends after UTC's, and a year turns over.
        {"UTC+5", "2027-01-01T03:00:00Z", "today", false, "2026-12-31T05:00:00.000Z"},
        {"UTC+5", "2027-01-01T03:00:00Z", "yesterday", true, "2026-12-31T05:00:00.000Z"},
        {"UTC+5", "2027-01-01T06:00:00Z", "yesterday", false, "2026-12-31T05:00:00.000Z"},
        {"UTC0", "2027-01-04T12:00:00Z", "today", true, "2027-01-05T00:00:00.000Z"},
#ifndef _WIN32
        {"Europe/Moscow", "2027-01-03T22:30:00Z", "today", false, "2027-01-03T21:00:00.000Z"},
#endif
    };
    for (const auto& c : cases) {
        // Named so that it lasts through the iteration; a temporary would be gone before the
        // parse.
        const LocalZone zone(c.zone);
        const auto when = ParseTimeBound(c.text, c.endOfRange, Utc(c.now));
        ASSERT_TRUE(when.Ok()) << c.text << ": " << when.Reason();
        EXPECT_EQ(IsoUtc(*when), c.means) << c.zone << " " << c.now << " " << c.text << " " << c.endOfRange;
    }
}

TEST(LocalTime, ShownInTheLocalClockWithItsOffsetNamed) {
    struct Case {
        const char* zone;
        const char* when;
        const char* text;
        const char* day;
    };
    // The text names the offset as people write it, with the sign opposite to the zone string's:
    // UTC+5:30 is shown as -05:30, and 01:00 UTC becomes 19:30 the day before.
    const Case cases[] = {
        {"UTC-3", "2027-01-03T22:30:15Z", "2027-01-04 01:30:15 +03:00", "2027-01-04"},
        {"UTC+5:30", "2027-01-04T01:00:00Z", "2027-01-03 19:30:00 -05:30", "2027-01-03"},
        {"UTC0", "2027-01-04T01:00:00Z", "2027-01-04 01:00:00 +00:00", "2027-01-04"},
#ifndef _WIN32
        {"Europe/Moscow", "2027-01-04T07:00:00Z", "2027-01-04 10:00:00 +03:00", "2027-01-04"},
#endif
    };
    for (const auto& c : cases) {
        const LocalZone zone(c.zone);
        EXPECT_EQ(LocalTimeText(Utc(c.when)), c.text) << c.zone;
        // Without seconds the text loses the three characters from position 16: "01:30:15 +03:00"
        // becomes "01:30 +03:00", with the offset kept.
        EXPECT_EQ(LocalTimeText(Utc(c.when), false), std::string(c.text).erase(16, 3)) << c.zone;
        EXPECT_EQ(LocalDay(Utc(c.when)), c.day) << c.zone;
    }
}
