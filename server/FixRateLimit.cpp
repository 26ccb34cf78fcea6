/*
 * Keeps a credit that time refills and packets spend, and turns a negative balance into the time
 * when reading may resume.
 */
#include "server/FixRateLimit.h"

#include <algorithm>

CFixRateLimit::CFixRateLimit(int perSecond)
    : m_perSecond(std::max(perSecond, 0)), m_creditMilli(int64_t{m_perSecond} * 1000) {}

bool CFixRateLimit::Charge(unsigned fixes, int64_t nowMs) {
    if (m_perSecond == 0) {
        return false;
    }
    const int64_t full = int64_t{m_perSecond} * 1000;
    if (m_charged && nowMs > m_lastMs) {
        m_creditMilli = std::min(full, m_creditMilli + (nowMs - m_lastMs) * m_perSecond);
    }
    m_charged = true;
    m_lastMs = std::max(m_lastMs, nowMs);
    m_creditMilli -= int64_t{fixes} * 1000;
    if (m_creditMilli >= 0) {
        m_resumeAt = 0;
        return false;
    }
    // The debt, paid at the rate, rounded up to a whole millisecond.
    m_resumeAt = m_lastMs + (-m_creditMilli + m_perSecond - 1) / m_perSecond;
    return true;
}
