#include "examinations/LuProcedure.h"

#include "sound/SoundOutput.h"

#include <QLocale>

#include <algorithm>

namespace {
int channelValue(VolumeWord word, Ear ear)
{
    return ear == Ear::Left ? leftChannel(word) : rightChannel(word);
}

QString earText(Ear ear)
{
    return ear == Ear::Left ? QStringLiteral("Leve") : QStringLiteral("Prave");
}
} // namespace

namespace {
// The other end of the step a slider position is a fiftieth of: the level below the base, or at
// the base "0", whose entry below belongs to another frequency, the level above it.
LevelIndex stepReference(LevelIndex base)
{
    return base == 0 ? 1 : base - 1;
}
} // namespace

UncalibratedEntries LuProcedure::uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                     const Selection &selection)
{
    UncalibratedEntries unset;
    unset.checkTone(catalogue, selection.frequency);
    const LevelIndex reference = stepReference(selection.level());
    unset.check(tables, selection.ear, selection.frequency, std::min(reference, selection.level()),
                std::max(reference, selection.level()));
    return unset;
}

int LuProcedure::modulationStep(const CalibrationTable &table, const Selection &selection)
{
    const int base = CalibrationTable::entryIndex(selection.frequency, selection.level());
    const int c1 = channelValue(table.entry(base), selection.ear);
    if (selection.level() == 0)
        return (channelValue(table.entry(base + 1), selection.ear) - c1) / kPositionsPerStep;
    const int c0 = channelValue(table.entry(base - 1), selection.ear);
    return (c1 - c0) / kPositionsPerStep; // C++ division truncates toward zero, as required
}

VolumeWord LuProcedure::shiftedWord(const CalibrationTable &table, const Selection &selection, int position)
{
    const int base = CalibrationTable::entryIndex(selection.frequency, selection.level());
    const int c1 = channelValue(table.entry(base), selection.ear);
    // Held within the channel's range: past it the value would wrap into the other ear's bits
    // or to near silence.
    const auto value = static_cast<std::uint16_t>(
        std::clamp(c1 + position * modulationStep(table, selection), 0, 0xFFFF));
    return selection.ear == Ear::Left ? makeVolumeWord(value, 0) : makeVolumeWord(0, value);
}

QString LuProcedure::shiftNumber(int position)
{
    // Fifteen significant digits hide the binary rounding of position x 0.1 (7 x 0.1 is
    // 0.7000000000000001) and drop trailing zeros.
    return QLocale().toString(position * 0.1, 'g', 15);
}

LuProcedure::LuProcedure(SoundOutput &sound, ToneCatalogue catalogue, const CalibrationTables &tables)
    : m_sound(sound), m_catalogue(std::move(catalogue)), m_tables(tables)
{
}

LuProcedure::~LuProcedure()
{
    if (m_playing)
        m_sound.stop();
}

bool LuProcedure::start(const Selection &selection)
{
    if (!uncalibratedEntries(m_tables, m_catalogue, selection).isEmpty())
        return false;
    // The slider's old position was never presented with this tone: a result must not name it.
    m_position = 0;
    // Silence first, then the new tone, then its word: no tone file ever sounds at a word meant
    // for another frequency, level or ear.
    m_volumeWord = m_tables.word(selection.ear, selection.frequency, selection.level());
    m_losses = m_sound.lossCount();
    m_sound.setVolume(kVolumeSilent);
    m_sound.playLooped(m_catalogue.toneFilePath(selection.frequency));
    m_sound.setVolume(m_volumeWord);
    m_playing = selection;
    return true;
}

void LuProcedure::moveSlider(int position, const Selection &selection)
{
    m_position = std::clamp(position, kSliderMinimum, kSliderMaximum);
    // A list changed while the tone plays must not retune that tone: a base of 100 dB picked for
    // the next run would otherwise reach the patient at the next touch of the slider.
    const Selection &base = m_playing ? *m_playing : selection;
    m_volumeWord = shiftedWord(m_tables.table(base.ear), base, m_position);
    m_sound.setVolume(m_volumeWord);
}

bool LuProcedure::playedOn() const
{
    return m_playing && m_sound.playingSince(m_losses);
}

std::optional<QString> LuProcedure::stop()
{
    const std::optional<Selection> measured = playedOn() ? m_playing : std::nullopt;
    silence();
    if (!measured)
        return std::nullopt;
    return earText(measured->ear) + QStringLiteral(" ucho ") + shiftNumber(m_position) + QStringLiteral("db na ")
           + ToneCatalogue::frequencyLabel(measured->frequency) + QStringLiteral(" Hz");
}

void LuProcedure::abandon()
{
    silence();
}

void LuProcedure::startNewRecord()
{
    if (m_playing)
        silence();
    m_position = 0;
}

void LuProcedure::silence()
{
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
    m_volumeWord = kVolumeFull;
    m_playing.reset();
}

QString LuProcedure::shiftCaption() const
{
    return shiftNumber(m_position) + QStringLiteral(" db");
}
