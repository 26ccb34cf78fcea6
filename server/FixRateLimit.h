// Holds one terminal to a number of fixes per second. A packet's fixes are
// charged as it arrives; a second's worth may come at once, and a terminal
// that has sent more is not read from (TCP holds it back) until the rate
// has paid for them. Nothing is refused or dropped: a terminal catching up
// on stored fixes is slowed, never cut off. Used by one thread only.
#pragma once

#include <cstdint>

class CFixRateLimit {
public:
    // perSecond 0 or less: no limit.
    explicit CFixRateLimit(int perSecond = 0);

    // Charges a packet of `fixes` arriving at nowMs (a monotonic clock);
    // true when the terminal has now sent more than the rate allows and is
    // held back until ResumeAt().
    bool Charge(unsigned fixes, int64_t nowMs);
    // When the terminal may be read from again; 0 while it is not held back.
    int64_t ResumeAt() const { return m_resumeAt; }
    int PerSecond() const { return m_perSecond; }

private:
    int m_perSecond;
    // Fixes that may come now, in thousandths: the rate refills it by
    // m_perSecond thousandths a millisecond, up to a second's worth.
    int64_t m_creditMilli;
    int64_t m_lastMs = 0;
    bool m_charged = false;
    int64_t m_resumeAt = 0;
};
