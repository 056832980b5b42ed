#include "examinations/ManualProcedure.h"

#include "sound/SoundOutput.h"
#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"

ManualProcedure::ManualProcedure(SoundOutput &sound, ToneCatalogue catalogue, const CalibrationTables &tables,
                                     AudiogramChartModel &chart)
    : m_sound(sound), m_catalogue(std::move(catalogue)), m_tables(tables), m_chart(chart)
{
}

ManualProcedure::~ManualProcedure()
{
    if (m_playing)
        m_sound.stop();
}

UncalibratedEntries ManualProcedure::uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                         const Selection &selection)
{
    UncalibratedEntries unset;
    unset.check(tables, selection.ear, selection.frequency, selection.level(), selection.level());
    unset.checkTone(catalogue, selection.frequency);
    return unset;
}

bool ManualProcedure::start(const Selection &selection)
{
    if (!uncalibratedEntries(m_tables, m_catalogue, selection).isEmpty())
        return false;
    // Silence first, then the new tone, then its word: no tone file ever sounds at a word meant
    // for another frequency, level or ear.
    m_sound.setVolume(kVolumeSilent);
    m_sound.playLooped(m_catalogue.toneFilePath(selection.frequency));
    m_sound.setVolume(m_tables.word(selection.ear, selection.frequency, selection.level()));
    m_playing = true;
    return true;
}

void ManualProcedure::stop()
{
    m_sound.stop();
    m_playing = false;
}

void ManualProcedure::saveToChart(const Selection &selection)
{
    ChartSeries &curve = m_chart.series(seriesNumber(selection.ear));
    const double x = audiogramPosition(selection.frequency);
    // Replace this frequency's point, wherever it stands: after a second "Graf" the curve holds
    // two points per frequency, and a position count would hit another frequency's point. Of two
    // points at one X the newer (the later) is the one replaced.
    const auto &points = curve.points();
    for (int position = curve.count() - 1; position >= 0; --position) {
        if (points[static_cast<std::size_t>(position)].x == x) {
            curve.deleteAt(position);
            break;
        }
    }
    curve.add(x, selection.levelRow * 10.0, ToneCatalogue::frequencyLabel(selection.frequency));
    // The point is a finding of the record: kept for "Graf" and the patient file.
    m_chart.setManualThreshold(selection.ear, selection.frequency, selection.level());
}
