#pragma once

// Every sample of one ear against the calibrated level in force there: from the moment a tone
// starts, every sample must stay within the peak of the level it settles at, and while it holds a
// level, within the level one step above (the automatic test climbs a step a second, and a SISI
// rise is a fraction of one). A stretch of exact silence in the ear ends what is in force.

#include "listening/EarphoneCalibration.h"
#include "listening/Levels.h"

#include <optional>

namespace listening {

// A peak read from samples may exceed the tone file's own by this.
inline constexpr double kBurstMarginDb = 0.5;

struct Burst
{
    double peakDb = 0;
    double limitDb = 0; // the calibrated peak it went over
};

class BurstCheck
{
public:
    // quietSteps: how many silent steps in a row end the level in force.
    BurstCheck(const EarphoneCalibration &calibration, int ear, int quietSteps)
        : m_calibration(calibration), m_ear(ear), m_quietSteps(quietSteps), m_quietCount(quietSteps)
    {
    }

    // The peak of the ear's next step of samples. Until its tone has settled at a level, the
    // peak is kept and judged once the level is known. A step that is not judged (audio around a
    // lost cycle proves nothing) still counts towards silence.
    std::optional<Burst> take(double peak, bool judged);

    // The ear's tone reads the calibrated level of frequency and level: its onset must have
    // stayed within that level, and from now on a step above it is the most the ear may carry.
    std::optional<Burst> settled(int frequency, int level);

    // Whether a settled level is in force (none since the ear last fell silent).
    bool holdsLevel() const { return m_limitDb.has_value(); }

private:
    const EarphoneCalibration &m_calibration;
    const int m_ear;
    const int m_quietSteps;
    int m_quietCount;
    std::optional<double> m_limitDb; // the peak the ear may reach while its tone holds its level
    double m_onsetPeakDb = kSilenceDb; // the loudest sample since the ear last fell silent
};

} // namespace listening
