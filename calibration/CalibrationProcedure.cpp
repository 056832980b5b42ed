#include "calibration/CalibrationProcedure.h"

#include "outputchain/OutputChain.h"
#include "sound/SoundOutput.h"
#include "base/CzechCount.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace {
const QString kLeftEarText = QStringLiteral("Levé sluchátko");
const QString kRightEarText = QStringLiteral("Pravé sluchátko");
const QString kEndText = QStringLiteral("Konec");

constexpr int kChannelOffset = 32766;

std::size_t earSlot(Ear ear) { return ear == Ear::Left ? 0 : 1; }
} // namespace

VolumeWord CalibrationProcedure::volumeWordFor(Ear ear, int sliderPosition)
{
    const auto channel = static_cast<std::uint16_t>(sliderPosition + kChannelOffset);
    return ear == Ear::Left ? makeVolumeWord(channel, 0) : makeVolumeWord(0, channel);
}

UncalibratedEntries CalibrationProcedure::unreadableTones() const
{
    UncalibratedEntries missing;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        missing.checkTone(m_catalogue, f);
    return missing;
}

CalibrationProcedure::CalibrationProcedure(SoundOutput &sound, ToneCatalogue catalogue, QString tableDirectory)
    : m_sound(sound), m_catalogue(std::move(catalogue)), m_tableDirectory(std::move(tableDirectory)),
      m_earCaption(kLeftEarText)
{
}

void CalibrationProcedure::start()
{
    m_started = true;
    m_needsRestart = false;
    restartSilent();
}

void CalibrationProcedure::restartSilent()
{
    m_earCaption = earText();
    m_sound.setVolume(kVolumeSilent);
    m_sound.playLooped(m_catalogue.toneFilePath(m_frequency));
    m_trackBarPosition = trackBarMinimum();
    m_upDownPosition = upDownMinimum();
    // The device is already silent. After "Spust kalibraci" the slider's minimum is the word 0
    // for either ear; the design range has no silent position, so there the word stays 0 until
    // the slider moves.
    m_volumeWord = kVolumeSilent;
    m_playing = true;
}

void CalibrationProcedure::moveTrackBar(int position)
{
    m_trackBarPosition = std::clamp(position, trackBarMinimum(), trackBarMaximum());
    m_upDownPosition = static_cast<std::int16_t>(m_trackBarPosition);
    applyUpDownPosition();
}

void CalibrationProcedure::stepUpDown(int direction)
{
    int position = m_upDownPosition + (direction < 0 ? -1 : 1);
    // The up-down wraps at both ends: one step up from the loudest setting falls to silence.
    if (position > upDownMaximum())
        position = upDownMinimum();
    else if (position < upDownMinimum())
        position = upDownMaximum();
    m_upDownPosition = position;

    const int trackTarget = std::clamp(position, trackBarMinimum(), trackBarMaximum());
    if (trackTarget != m_trackBarPosition)
        moveTrackBar(trackTarget);
    applyUpDownPosition();
}

void CalibrationProcedure::applyUpDownPosition()
{
    m_volumeWord = volumeWordFor(m_ear, m_upDownPosition);
    m_sound.setVolume(m_volumeWord);
}

QString CalibrationProcedure::chainChangeSinceFirstEntry() const
{
    if (!m_chain || !m_measuredOn)
        return {};
    QStringList lines;
    for (const OutputChainDifference &difference :
         compareOutputChains(*m_measuredOn, m_chain->current(), QStringLiteral("při dosud uložených položkách")))
        lines << difference.text;
    return lines.join(QLatin1Char('\n'));
}

QString CalibrationProcedure::store()
{
    if (m_needsRestart)
        return {};
    if (const QString changed = chainChangeSinceFirstEntry(); !changed.isEmpty()) {
        return QStringLiteral("Nastavení zvukového výstupu se změnilo od chvíle, kdy byly uloženy první položky této "
                              "kalibrace, a proto se tato položka neuložila:\n\n%1\n\nVšechny položky jedné kalibrace "
                              "musí být změřeny při stejném nastavení. Vraťte nastavení zvukového výstupu, jak bylo, "
                              "a položku uložte znovu. Chcete-li kalibrovat při novém nastavení, ukončete program a "
                              "kalibraci začněte znovu od první položky.")
            .arg(changed);
    }
    if (m_chain && !m_measuredOn)
        m_measuredOn = m_chain->current();
    m_tables.table(m_ear).setWord(m_frequency, m_level, m_volumeWord);
    m_stored[earSlot(m_ear)].set(static_cast<std::size_t>(CalibrationTable::entryIndex(m_frequency, m_level)));

    const Ear earBefore = m_ear;
    const FrequencyIndex frequencyBefore = m_frequency;
    if (m_level < kLevelCount - 1) {
        ++m_level;
    } else if (m_frequency < kFrequencyCount - 1) {
        ++m_frequency;
        m_level = 0;
    } else if (m_ear == Ear::Left) {
        m_ear = Ear::Right;
        m_frequency = 0;
        m_level = 0;
    }
    // At the right ear's last entry the procedure stays: each further store overwrites it.

    if (m_ear != earBefore || m_frequency != frequencyBefore) {
        // The slider still holds the 100 dB setting just stored, and the device plays it. The
        // next entry is 0 dB of another tone (after the change of earphone also in the other
        // channel): it starts from silence, as after "Spust kalibraci", so that the examiner
        // never opens a new frequency at full loudness and a store before the slider moves
        // cannot carry the 100 dB word into the 0 dB entry. Only "Spust kalibraci" switches the
        // controls to their full range.
        restartSilent();
        return {};
    }

    m_earCaption = isAtLastEntry() ? kEndText : earText();
    // The device may have been left elsewhere (full scale after "Konec"); the next tone plays at
    // the word the examiner has set, in that word's ear.
    m_sound.setVolume(m_volumeWord);
    m_sound.playLooped(m_catalogue.toneFilePath(m_frequency));
    m_playing = true;
    return {};
}

int CalibrationProcedure::unstoredEntryCount(Ear ear) const
{
    return kCalibrationEntryCount - static_cast<int>(m_stored[earSlot(ear)].count());
}

int CalibrationProcedure::unstoredEntryCount() const
{
    return unstoredEntryCount(Ear::Left) + unstoredEntryCount(Ear::Right);
}

QString CalibrationProcedure::incompleteSaveQuestion() const
{
    const int missing = unstoredEntryCount();
    if (missing == 0)
        return {};
    return QStringLiteral("Kalibrace v tomto spuštění programu není úplná: ještě %1 %2 z %3 (levé "
                          "sluchátko %4, pravé sluchátko %5). Každá chybějící položka se zapíše jako nenastavená "
                          "a vyšetření ani zkouška, které by ji přehrály, se nespustí.\n\nChcete přesto "
                          "nahradit dosavadní soubory „%6“ a „%7“?")
        .arg(czechCountVerb(missing, QStringLiteral("chybí"), QStringLiteral("chybějí")), czechEntryCount(missing))
        .arg(2 * kCalibrationEntryCount)
        .arg(unstoredEntryCount(Ear::Left))
        .arg(unstoredEntryCount(Ear::Right))
        .arg(CalibrationTables::leftFileName(), CalibrationTables::rightFileName());
}

CalibrationProcedure::SaveResult CalibrationProcedure::saveTables() const
{
    // The record written beside the tables must hold for every entry in them.
    if (const QString changed = chainChangeSinceFirstEntry(); !changed.isEmpty()) {
        return {false, QStringLiteral("Kalibrace se neuložila: nastavení zvukového výstupu se změnilo od chvíle, kdy "
                                      "byly uloženy první položky této kalibrace:\n\n%1\n\nVraťte nastavení "
                                      "zvukového výstupu, jak bylo, a uložte znovu. Dosavadní soubory kalibrace "
                                      "zůstaly beze změny.")
                           .arg(changed)};
    }
    // Left first, and nothing more once a file fails: the two files on disk should come from the
    // same calibration, so a failed left file keeps the old pair whole rather than pairing an
    // old left table with a new right one.
    QString error;
    if (!m_tables.left.saveToFile(leftTablePath(), &error)) {
        return {false, error + QStringLiteral(" Soubor pravého sluchátka proto nebyl zapsán; "
                                              "platí dál obě dosavadní tabulky.")};
    }
    if (!m_tables.right.saveToFile(rightTablePath(), &error)) {
        return {false, error + QStringLiteral(" Soubor levého sluchátka už byl zapsán, tabulky "
                                              "obou uší tedy nyní pocházejí z různých kalibrací. "
                                              "Odstraňte příčinu a uložte znovu.")};
    }
    // The tables hold only for the chain they were measured on; without its record they start
    // as unverified.
    if (m_chain && !m_chain->saveFingerprint(m_tableDirectory, m_tables.left.toBytes(), m_tables.right.toBytes(), &error)) {
        return {false, QStringLiteral("Kalibrace obou sluchátek byla uložena. %1 Při příštím spuštění bude proto "
                                      "kalibrace označena jako neověřená; odstraňte příčinu a uložte znovu.")
                           .arg(error)};
    }
    // Every window read its tables at start-up and keeps them: the new tables reach the tests only
    // through a new start.
    return {true, QStringLiteral("Kalibrace obou sluchátek byla uložena. Platit začne, až program "
                                 "ukončíte a znovu spustíte; do té doby hrají vyšetření i zkoušky podle "
                                 "kalibrace načtené při spuštění.")};
}

void CalibrationProcedure::hold()
{
    if (m_playing)
        m_sound.setVolume(kVolumeSilent);
}

void CalibrationProcedure::resume()
{
    if (m_playing)
        m_sound.setVolume(m_volumeWord);
}

void CalibrationProcedure::end()
{
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
    m_playing = false;
}

bool CalibrationProcedure::interrupt()
{
    const bool wasPlaying = m_playing;
    end();
    if (wasPlaying)
        m_needsRestart = true;
    return wasPlaying;
}

bool CalibrationProcedure::isAtLastEntry() const
{
    return m_ear == Ear::Right && m_frequency == kFrequencyCount - 1 && m_level == kLevelCount - 1;
}

QString CalibrationProcedure::levelCaption() const
{
    return QString::number(levelToDecibels(m_level));
}

QString CalibrationProcedure::frequencyCaption() const
{
    return ToneCatalogue::frequencyLabel(m_frequency);
}

QString CalibrationProcedure::leftTablePath() const
{
    return QDir(m_tableDirectory).absoluteFilePath(CalibrationTables::leftFileName());
}

QString CalibrationProcedure::rightTablePath() const
{
    return QDir(m_tableDirectory).absoluteFilePath(CalibrationTables::rightFileName());
}

QString CalibrationProcedure::earText() const
{
    return m_ear == Ear::Left ? kLeftEarText : kRightEarText;
}
