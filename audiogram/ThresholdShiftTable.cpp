#include "audiogram/ThresholdShiftTable.h"

#include "patient/HearingMeasures.h"
#include "tones/ToneCatalogue.h"

#include <QStringList>

namespace {

QString shiftText(const std::optional<int> &shift)
{
    return shift ? HearingMeasures::formatDecibels(*shift, true) : QStringLiteral("–");
}

} // namespace

ThresholdShiftTable ThresholdShiftTable::build(const EarlierExamination &earlier, const PatientRecord &current)
{
    ThresholdShiftTable table;
    table.heading = QStringLiteral("Srovnání s vyšetřením ") + earlier.dateText();

    const HearingMeasures::EarShifts right = HearingMeasures::shifts(earlier.record, current, Ear::Right);
    const HearingMeasures::EarShifts left = HearingMeasures::shifts(earlier.record, current, Ear::Left);
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        const auto i = static_cast<std::size_t>(f);
        table.rows.push_back({ToneCatalogue::frequencyLabel(f), shiftText(right[i]), shiftText(left[i])});
    }

    QStringList shifted;
    bool anyKnown = false;
    const std::pair<Ear, QString> ears[] = {{Ear::Right, QStringLiteral("pravé ucho")},
                                            {Ear::Left, QStringLiteral("levé ucho")}};
    for (const auto &[ear, name] : ears) {
        const HearingMeasures::ThresholdShift shift = HearingMeasures::thresholdShift(earlier.record, current, ear);
        anyKnown = anyKnown || shift.averageShift.has_value();
        if (shift.significant)
            shifted << name + QLatin1Char(' ') + HearingMeasures::formatDecibels(*shift.averageShift, true)
                           + QStringLiteral(" dB");
    }
    table.significant = !shifted.isEmpty();
    if (table.significant)
        table.verdict = QStringLiteral("Významný posun prahu slyšení: %1 (průměr 2–4 kHz)").arg(shifted.join(QStringLiteral(", ")));
    else if (anyKnown)
        table.verdict = QStringLiteral("Bez významného posunu prahu slyšení (průměr 2–4 kHz).");
    else
        table.verdict = QStringLiteral("Posun prahu slyšení v průměru 2–4 kHz nelze určit: v jednom z vyšetření "
                                       "chybí práh slyšení na 2000, 3000 nebo 4000 Hz.");
    return table;
}
