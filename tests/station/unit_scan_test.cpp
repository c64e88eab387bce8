// Serials as the operator scans them, and the ports they arm.

#include <gtest/gtest.h>

#include "unit_desk.h"

namespace {

TEST(UnitPattern, SaysWhyALineIsNoSerial) {
    const auto plain = UnitPattern::Make("");
    const auto custom = UnitPattern::Make("4K-[0-9]{7}");
    ASSERT_TRUE(plain && custom);
    const struct {
        const UnitPattern& pattern;
        std::string line;
        const char* said;  // nullptr: a serial
    } cases[] = {
        {*plain, "4K-0012345", nullptr},
        {*plain, std::string(64, 'x'), nullptr},
        {*plain, std::string(65, 'x'), "65 characters long"},
        {*plain, "two words", "printable ASCII characters without spaces"},
        {*plain, "\xd0\x9d\xd0\xbe\xd0\xbc\xd0\xb5\xd1\x80", "printable ASCII characters without spaces"},
        {*plain, "SN\x1b[A", "\"SN\\x1b[A\" holds control bytes"},
        {*plain, std::string("SN\0X", 4), "holds control bytes"},
        {*plain, "SN\xff", "not UTF-8"},
        {*custom, "4K-0012345", nullptr},
        {*custom, "4K-00123456", "does not match --unit-pattern 4K-[0-9]{7}"},
        {*custom, "x4K-0012345", "does not match"},
        {*custom, "4K-00\t12345", "holds control bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto refusal = c.pattern.Refusal(c.line);
        if (!c.said) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.said), std::string::npos) << *refusal;
            EXPECT_EQ(refusal->find('\x1b'), std::string::npos) << "control bytes are shown escaped";
        }
    }
    const auto broken = UnitPattern::Make("4K-[0-9");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.Reason().find("--unit-pattern 4K-[0-9 is no regular expression"), std::string::npos);
}

TEST(UnitPattern, RefusesAPatternThatCouldFreezeTheStationAndSaysWhy) {
    // A backtracking matcher takes time exponential in the label on this one.
    const auto nested = UnitPattern::Make("([A-Z0-9]+-?)+");
    ASSERT_TRUE(nested) << nested.Reason();
    const auto misread = nested->Refusal(std::string(63, 'A') + "!");
    ASSERT_TRUE(misread);
    EXPECT_NE(misread->find("does not match --unit-pattern ([A-Z0-9]+-?)+"), std::string::npos) << *misread;
    EXPECT_FALSE(nested->Refusal("AB-12-C"));
    const struct {
        const char* pattern;
        const char* serial;
        bool matches;
    } ordinary[] = {
        {"4K-[0-9]{7}", "4K-0012345", true},
        {"SN[0-9]+", "SN1", true},
        {"SN[0-9]+", "SN", false},
        {"[A-Z]{2}-[0-9]{4}(-[A-Z])?", "AB-1234", true},
        {"[A-Z]{2}-[0-9]{4}(-[A-Z])?", "AB-1234-C", true},
        {"[A-Z]{2}-[0-9]{4}(-[A-Z])?", "AB-1234-", false},
    };
    for (const auto& c : ordinary) {
        const auto pattern = UnitPattern::Make(c.pattern);
        ASSERT_TRUE(pattern) << pattern.Reason();
        EXPECT_EQ(!pattern->Refusal(c.serial), c.matches) << c.pattern << " on " << c.serial;
    }
    // Built up: GCC 12 takes a literal plus a string for an overlapping copy.
    std::string stacked = "A";
    stacked.append(100000, '+');
    const struct {
        std::string pattern;
        const char* said;
    } refused[] = {
        {"(A)\\1", "--unit-pattern (A)\\1 is refused: a backreference (\\1) cannot be matched in time linear"},
        {"(?=4K)4K-[0-9]+", "is refused: a lookahead cannot be matched in time linear in the serial"},
        {"[[:digit:]]+", "is refused: a class such as [:alpha:]"},
        {"(.{0,64}){64}", "is refused: it needs over 4096 states"},
        {"((A{1000}){1000}){1000}", "is refused: it needs over 4096 states"},
        {"(){100000}{100000}{100000}", "is refused: it needs over 4096 states"},
        {std::string(100000, '('), "is refused: its groups nest deeper than 64"},
        {stacked, "is refused: it nests deeper than 256"},
        {"A{3,2}", "is no regular expression: a count in braces runs backwards"},
        {"*A", "is no regular expression: nothing to repeat before '*'"},
        {"(A", "is no regular expression: a '(' is not closed"},
        {"A)", "is no regular expression: a ')' closes no group"},
    };
    for (const auto& c : refused) {
        const auto pattern = UnitPattern::Make(c.pattern);
        ASSERT_FALSE(pattern) << c.pattern.substr(0, 40);
        EXPECT_NE(pattern.Reason().find(c.said), std::string::npos) << pattern.Reason().substr(0, 200);
    }
}

using Kind = UnitScan::Kind;
using Refused = UnitRefusal::Kind;

TEST(UnitDesk, EachSerialArmsThePortThatWaitedLongest) {
    UnitDesk queue({"A", "B"}, UnitPattern());
    EXPECT_FALSE(queue.Want("A"));
    EXPECT_FALSE(queue.Want("B"));
    const auto first = queue.Take("U1", std::nullopt);
    EXPECT_EQ(first.kind, Kind::Armed);
    EXPECT_EQ(first.port, "A");
    EXPECT_EQ(queue.Take("U2", std::nullopt).port, "B");
    // Every port busy: serials wait in order, and the first port free takes the first.
    EXPECT_EQ(queue.Take("U3", std::nullopt).kind, Kind::Waits);
    EXPECT_EQ(queue.Take("U4", std::nullopt).kind, Kind::Waits);
    EXPECT_EQ(queue.Waiting(), 2u);
    EXPECT_EQ(queue.Want("B"), "U3");
    EXPECT_EQ(queue.Want("A"), "U4");
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_FALSE(queue.Wanting("A"));
    // A port that freed first has waited longest.
    EXPECT_FALSE(queue.Want("B"));
    EXPECT_FALSE(queue.Want("A"));
    EXPECT_EQ(queue.Take("U5", std::nullopt).port, "B");
}

TEST(UnitDesk, APortsBarcodeChoosesItForTheNextSerial) {
    UnitDesk queue({"A", "B"}, UnitPattern());
    queue.Want("A");
    queue.Want("B");
    const auto chosen = queue.Take("B", std::nullopt);
    EXPECT_EQ(chosen.kind, Kind::Chosen);
    EXPECT_EQ(queue.Take("U1", std::nullopt).port, "B");
    EXPECT_EQ(queue.Take("U2", std::nullopt).port, "A") << "the choice was for one serial";
    // Chosen while busy: the serial waits for that port, not for the first one free.
    queue.Take("A", std::nullopt);
    EXPECT_EQ(queue.Take("U3", std::nullopt).kind, Kind::Waits);
    EXPECT_FALSE(queue.Want("B"));
    EXPECT_EQ(queue.Want("A"), "U3");
    // A port that goes away leaves its serial to any port.
    queue.Take("A", std::nullopt);
    queue.Take("U4", std::nullopt);
    queue.Drop("A");
    EXPECT_EQ(queue.Want("B"), "U4");
    const auto gone = queue.Take("A", std::nullopt);
    EXPECT_EQ(gone.kind, Kind::Refused);
    ASSERT_TRUE(gone.refusal);
    EXPECT_EQ(gone.refusal->kind, Refused::PortOver);
    EXPECT_EQ(gone.refusal->port, "A");
}

TEST(UnitDesk, ASerialScannedTwiceArmsOnce) {
    UnitDesk queue({"A"}, UnitPattern());
    const auto armed = queue.Take("U1", "A");
    EXPECT_EQ(armed.kind, Kind::Refused);
    ASSERT_TRUE(armed.refusal);
    EXPECT_EQ(armed.refusal->kind, Refused::Armed);
    EXPECT_EQ(armed.refusal->port, "A");
    EXPECT_EQ(queue.Take("U2", std::nullopt).kind, Kind::Waits);
    const auto waiting = queue.Take("U2", std::nullopt);
    EXPECT_EQ(waiting.kind, Kind::Refused);
    ASSERT_TRUE(waiting.refusal);
    EXPECT_EQ(waiting.refusal->kind, Refused::Waiting);
    EXPECT_EQ(queue.Waiting(), 1u);
}

// The units --once refuses, as the records name them.
class Updated final : public UnitUpdates {
public:
    std::optional<UnitUpdate> Found(const std::string& unit) const override {
        if (unit != "DONE") return std::nullopt;
        return UnitUpdate{"2026-12-17T10:00:02.125Z", "BENCH-1", "ttyUSB0"};
    }
};

TEST(UnitDesk, RefusesInOrderTheSerialItsPatternRefusesAnUpdatedUnitAndAFullQueue) {
    const Updated updated;
    UnitDesk desk({"A"}, *UnitPattern::Make("[A-Z0-9]+"), &updated);
    // A port's barcode is no serial: its name need not match the pattern.
    EXPECT_EQ(desk.Take("A", std::nullopt).kind, Kind::Chosen);
    const struct {
        std::string line;
        std::optional<std::string> armedOn;
        Refused refused;
    } cases[] = {
        {"u-1", "A", Refused::NoSerial},  // the pattern first, even for a serial armed
        {"DONE", "A", Refused::Updated},  // then --once
        {"U1", "A", Refused::Armed},
    };
    for (const auto& c : cases) {
        const UnitScan scan = desk.Take(c.line, c.armedOn);
        ASSERT_TRUE(scan.refusal) << c.line;
        EXPECT_EQ(scan.refusal->kind, c.refused) << c.line;
    }
    const UnitScan done = desk.Take("DONE", std::nullopt);
    ASSERT_TRUE(done.refusal);
    EXPECT_EQ(done.refusal->update.station, "BENCH-1");
    // A scanner left on labels: the queue holds kMaxWaiting, then refuses until one is taken.
    for (std::size_t i = 0; i < UnitDesk::kMaxWaiting; ++i) {
        // Built up: GCC 12 takes a literal plus a string for an overlapping copy.
        std::string serial = "S";
        serial += std::to_string(i);
        ASSERT_EQ(desk.Take(serial, std::nullopt).kind, Kind::Waits) << i;
    }
    EXPECT_TRUE(desk.Full());
    const UnitScan over = desk.Take("LAST", std::nullopt);
    ASSERT_TRUE(over.refusal);
    EXPECT_EQ(over.refusal->kind, Refused::Full);
    EXPECT_EQ(desk.Next("A"), "S0") << "chosen for A, then any port's";
    EXPECT_EQ(desk.Take("LAST", std::nullopt).kind, Kind::Waits);
}

}  // namespace
