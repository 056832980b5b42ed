/*
 * Judges one ear's peaks step by step. take counts silent steps, collects the onset peak before a
 * level is known, and later checks each peak against the limit that settled sets; settled also
 * checks the onset peak collected before it.
 */
#include "listening/BurstCheck.h"

#include "listening/Levels.h"

#include <algorithm>

namespace listening {

std::optional<Burst> BurstCheck::take(double peak, bool judged)
{
    // A run of quietSteps silent steps clears both the limit and the onset peak. The counter is
    // capped so that it cannot grow without end.
    m_quietCount = peak > kSilentPeak ? 0 : m_quietCount + 1;
    if (m_quietCount >= m_quietSteps) {
        m_quietCount = m_quietSteps;
        m_limitDb.reset();
        m_onsetPeakDb = kSilenceDb;
        return std::nullopt;
    }
    if (!judged || peak <= kSilentPeak)
        return std::nullopt;
    const double db = toDb(peak);
    if (!m_limitDb) {
        m_onsetPeakDb = std::max(m_onsetPeakDb, db);
        return std::nullopt;
    }
    if (db > *m_limitDb + kBurstMarginDb)
        return Burst{db, *m_limitDb};
    return std::nullopt;
}

std::optional<Burst> BurstCheck::settled(int frequency, int level)
{
    const double ownDb = m_calibration.peakDb(m_ear, frequency, level);
    std::optional<Burst> burst;
    // The onset is judged only when no limit is already in force. The new limit is one level up,
    // clamped at the last level.
    if (!m_limitDb && m_onsetPeakDb > ownDb + kBurstMarginDb)
        burst = Burst{m_onsetPeakDb, ownDb};
    m_limitDb = m_calibration.peakDb(m_ear, frequency, std::min(level + 1, kLevelCount - 1));
    m_onsetPeakDb = kSilenceDb;
    return burst;
}

} // namespace listening
