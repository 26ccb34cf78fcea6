// The per-terminal fix rate: how much may come at once, when a terminal
// that sent more may be read from again, and how the rate refills.
#include "server/FixRateLimit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CCharge {
    unsigned fixes;
    int64_t atMs;
    bool heldBack;    // what Charge answers
    int64_t resumeAt; // ResumeAt() afterwards
};

struct CRateCase {
    const char* name;
    int perSecond;
    std::vector<CCharge> charges;
};

} // namespace

TEST(FixRateLimitTest, HoldsATerminalToItsRateWithASecondsWorthAtOnce) {
    const CRateCase cases[] = {
        {"no limit", 0, {{5000, 0, false, 0}, {5000, 0, false, 0}}},
        {"a second's worth at once", 100, {{60, 0, false, 0}, {40, 0, false, 0}}},
        // 50 over at 100 a second: 500 ms.
        {"more than a second's worth", 100, {{100, 1000, false, 0}, {50, 1000, true, 1500}}},
        // 150 ms refill 15 of the 50 owed: 350 ms more.
        {"refilled while held back", 100, {{150, 0, true, 500}, {0, 150, true, 500}}},
        // One packet may be larger than a second's worth: it is taken, then paid for.
        {"one large packet", 100, {{5456, 0, true, 53560}}},
        // A long silence refills no more than a second's worth.
        {"silence does not bank", 100, {{100, 0, false, 0}, {150, 60000, true, 60500}}},
        // A debt once paid leaves the terminal free again.
        {"paid off", 100, {{150, 0, true, 500}, {10, 700, false, 0}}},
        // Paid to the thousandth: 1 fix at 3 a second is 333.3 ms, held 334.
        {"rounds the wait up", 3, {{3, 0, false, 0}, {1, 0, true, 334}}},
    };
    for (const CRateCase& rateCase : cases) {
        SCOPED_TRACE(rateCase.name);
        CFixRateLimit limit(rateCase.perSecond);
        for (const CCharge& charge : rateCase.charges) {
            EXPECT_EQ(limit.Charge(charge.fixes, charge.atMs), charge.heldBack);
            EXPECT_EQ(limit.ResumeAt(), charge.resumeAt);
        }
    }
}
