// Serials as the operator scans them, and the ports they arm.

#include "unit_scan.h"

#include <gtest/gtest.h>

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

using Kind = UnitQueue::Scanned::Kind;

TEST(UnitQueue, EachSerialArmsThePortThatWaitedLongest) {
    UnitQueue queue({"A", "B"});
    EXPECT_FALSE(queue.Want("A"));
    EXPECT_FALSE(queue.Want("B"));
    const auto first = queue.Take("U1", "");
    EXPECT_EQ(first.kind, Kind::Armed);
    EXPECT_EQ(first.port, "A");
    EXPECT_EQ(queue.Take("U2", "").port, "B");
    // Every port busy: serials wait in order, and the first port free takes the first.
    EXPECT_EQ(queue.Take("U3", "").kind, Kind::Waits);
    EXPECT_EQ(queue.Take("U4", "").kind, Kind::Waits);
    EXPECT_EQ(queue.Waiting(), 2u);
    EXPECT_EQ(queue.Want("B"), "U3");
    EXPECT_EQ(queue.Want("A"), "U4");
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_FALSE(queue.Wanting("A"));
    // A port that freed first has waited longest.
    EXPECT_FALSE(queue.Want("B"));
    EXPECT_FALSE(queue.Want("A"));
    EXPECT_EQ(queue.Take("U5", "").port, "B");
}

TEST(UnitQueue, APortsBarcodeChoosesItForTheNextSerial) {
    UnitQueue queue({"A", "B"});
    queue.Want("A");
    queue.Want("B");
    const auto chosen = queue.Take("B", "");
    EXPECT_EQ(chosen.kind, Kind::Chosen);
    EXPECT_EQ(queue.Take("U1", "").port, "B");
    EXPECT_EQ(queue.Take("U2", "").port, "A") << "the choice was for one serial";
    // Chosen while busy: the serial waits for that port, not for the first one free.
    queue.Take("A", "");
    EXPECT_EQ(queue.Take("U3", "").kind, Kind::Waits);
    EXPECT_FALSE(queue.Want("B"));
    EXPECT_EQ(queue.Want("A"), "U3");
    // A port that goes away leaves its serial to any port.
    queue.Take("A", "");
    queue.Take("U4", "");
    queue.Drop("A");
    EXPECT_EQ(queue.Want("B"), "U4");
    const auto gone = queue.Take("A", "");
    EXPECT_EQ(gone.kind, Kind::Refused);
    EXPECT_NE(gone.reason.find("port A takes no more units"), std::string::npos);
}

TEST(UnitQueue, ASerialScannedTwiceArmsOnce) {
    UnitQueue queue({"A"});
    const auto armed = queue.Take("U1", "A");
    EXPECT_EQ(armed.kind, Kind::Refused);
    EXPECT_NE(armed.reason.find("already armed on A"), std::string::npos);
    EXPECT_EQ(queue.Take("U2", "").kind, Kind::Waits);
    const auto waiting = queue.Take("U2", "");
    EXPECT_EQ(waiting.kind, Kind::Refused);
    EXPECT_NE(waiting.reason.find("already waits"), std::string::npos);
    EXPECT_EQ(queue.Waiting(), 1u);
}

}  // namespace
