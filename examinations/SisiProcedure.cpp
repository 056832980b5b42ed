#include "examinations/SisiProcedure.h"

#include "sound/SoundOutput.h"
#include "base/Clock.h"

#include <algorithm>
#include <system_error>

namespace {
QString signedText(VolumeWord word)
{
    return QString::number(static_cast<std::int32_t>(word));
}
} // namespace

std::int32_t SisiProcedure::incrementFor(Ear ear, VolumeWord base, VolumeWord above)
{
    // Integer division truncates toward zero; a step down gives a negative increment.
    if (ear == Ear::Left) {
        // The difference wraps as a 32-bit word and is then read as signed.
        const auto difference = static_cast<std::int32_t>(above - base);
        return difference / 5;
    }
    // The right ear's fifth is taken in whole units of its own channel, the high word. Taking it
    // from the whole 32-bit difference would wrap once the two levels lie half the channel's range
    // apart (a silent level beside a loud one) and turn a 1 dB rise into a burst near full scale.
    const int difference = int(rightChannel(above)) - int(rightChannel(base));
    return (difference / 5) * 65536;
}

VolumeWord SisiProcedure::raisedWord(Ear ear, VolumeWord base, std::int32_t increment)
{
    if (ear == Ear::Left) {
        const auto value = static_cast<std::uint16_t>(std::clamp(int(leftChannel(base)) + increment, 0, 0xFFFF));
        return makeVolumeWord(value, rightChannel(base));
    }
    const auto value =
        static_cast<std::uint16_t>(std::clamp(int(rightChannel(base)) + increment / 65536, 0, 0xFFFF));
    return makeVolumeWord(leftChannel(base), value);
}

namespace {
// The level below the step the rise is a fifth of: the chosen level's own step up, or at 100 dB,
// which has no level above it in the table, the step from 95 dB.
LevelIndex stepFloor(LevelIndex level)
{
    return level < kLevelCount - 1 ? level : level - 1;
}

Ear earOfRow(int earRow)
{
    return earRow == 0 ? Ear::Left : Ear::Right;
}
} // namespace

SisiProcedure::Words SisiProcedure::wordsFor(const CalibrationTables &tables, int levelRow, int earRow, FrequencyIndex frequency)
{
    const Ear ear = earOfRow(earRow);
    const CalibrationTable &table = tables.table(ear);
    const LevelIndex level = 2 * levelRow;
    const LevelIndex lower = stepFloor(level);
    Words words;
    words.base = table.word(frequency, level);
    words.increment = incrementFor(ear, table.word(frequency, lower), table.word(frequency, lower + 1));
    words.raised = raisedWord(ear, words.base, words.increment);
    return words;
}

UncalibratedEntries SisiProcedure::uncalibratedEntries(const CalibrationTables &tables, const ToneCatalogue &catalogue,
                                                   int levelRow, int earRow, FrequencyIndex frequency)
{
    UncalibratedEntries unset;
    if (levelRow < 0 || levelRow >= kLevelRows || earRow < 0 || earRow >= kEarRows)
        return unset;
    unset.checkTone(catalogue, frequency);
    // The step's two entries include the chosen level at every row.
    const LevelIndex lower = stepFloor(2 * levelRow);
    unset.check(tables, earOfRow(earRow), frequency, lower, lower + 1);
    return unset;
}

UncalibratedEntries SisiProcedure::uncalibratedEntries() const
{
    return uncalibratedEntries(m_tables, m_catalogue, m_levelRow.load(), m_earRow.load(), m_frequencyRow.load());
}

SisiProcedure::SisiProcedure(SoundOutput &sound, Clock &clock, const CalibrationTables &tables, ToneCatalogue catalogue,
                   SisiView &view)
    : m_sound(sound), m_clock(clock), m_tables(tables), m_catalogue(std::move(catalogue)), m_view(view)
{
}

SisiProcedure::~SisiProcedure()
{
    // The end of the program during a run: the earphones are left silent.
    if (m_running.load()) {
        abandonRun();
        m_sound.stop();
    } else if (m_worker.joinable()) {
        m_worker.join();
    }
}

bool SisiProcedure::start()
{
    if (m_running.load())
        return false;
    const int levelRow = m_levelRow.load();
    const int earRow = m_earRow.load();
    const int frequencyRow = m_frequencyRow.load();
    if (levelRow < 0 || levelRow >= kLevelRows || earRow < 0 || earRow >= kEarRows || frequencyRow < 0
        || frequencyRow >= kFrequencyCount)
        return false;
    // The previous worker has cleared the running flag as its very last action; collect it.
    if (m_worker.joinable())
        m_worker.join();
    // An uncalibrated base plays silence, and a step from an unset entry is far off its 1 dB.
    if (!uncalibratedEntries(m_tables, m_catalogue, levelRow, earRow, frequencyRow).isEmpty())
        return false;
    const Words words = wordsFor(m_tables, levelRow, earRow, frequencyRow);
    // The score counts only while the output plays as it did at the start.
    const std::uint64_t losses = m_sound.lossCount();
    m_endedByLoss = false;
    m_running = true;
    try {
        m_worker = std::jthread([this, words, frequencyRow, losses](std::stop_token stop) {
            runAndScore(stop, words, frequencyRow, losses);
        });
    } catch (const std::system_error &) {
        m_running = false;
        return false;
    }
    return true;
}

SisiProcedure::Response SisiProcedure::respond()
{
    std::lock_guard lock(m_countMutex);
    const std::uint64_t rise = m_latestRise.load();
    const auto riseNumber = static_cast<std::uint32_t>(rise >> 32);
    const auto riseTick = static_cast<std::uint32_t>(rise);
    Response response;
    response.reactionMs = m_clock.tickMs() - riseTick; // modulo 2^32, never negative
    // Rise 0 stands for "none yet" and is never counted.
    if (response.reactionMs < kAnswerWindowMs && riseNumber != m_countedRise) {
        m_countedRise = riseNumber;
        m_count.fetch_add(1);
    }
    response.count = m_count.load();
    return response;
}

void SisiProcedure::end()
{
    abandonRun();
    // Stopped before the volume goes to full, or the tone would sound at full scale.
    m_sound.stop();
    m_sound.setVolume(kVolumeFull);
}

bool SisiProcedure::endOnOutputLoss()
{
    if (!m_running.load())
        return m_endedByLoss.exchange(false);
    end();
    m_endedByLoss = false;
    return true;
}

void SisiProcedure::waitForRunEnd()
{
    if (m_worker.joinable())
        m_worker.join();
}

void SisiProcedure::abandonRun()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
    m_running = false;
}

// On a stop request every wait returns at once and the run leaves without touching the device,
// the view or the result again: whoever stopped it silences the tone.
void SisiProcedure::runAndScore(std::stop_token stop, Words words, FrequencyIndex frequency, std::uint64_t losses)
{
    m_count = 0;
    Outcome outcome = presentRises(stop, words, frequency, losses);
    // The last rise may have gone into a device that stopped since: the score is written only
    // once the device has been seen playing after it.
    if (outcome == Outcome::Presented && !m_sound.confirmPlaying(losses, m_clock, stop))
        outcome = stop.stop_requested() ? Outcome::Stopped : Outcome::OutputLost;
    if (outcome == Outcome::OutputLost) {
        // Rises nobody heard score nothing: no result, and the tone ends with the run.
        m_sound.setVolume(kVolumeSilent);
        m_sound.stop();
        m_endedByLoss = true;
    }
    if (outcome == Outcome::Presented) {
        m_view.showProgress(kPresentationCount);
        int count;
        {
            std::lock_guard lock(m_countMutex);
            count = m_count.load();
        }
        // The frequency the patient heard, whatever the list shows by now: a score filed under
        // another frequency is a wrong finding.
        m_view.showResult(QString::number(count * kPercentPerRise) + QStringLiteral("% na ")
                          + ToneCatalogue::frequencyLabel(frequency) + QStringLiteral(" Hz"));
        m_sound.stop();
    }
    m_running = false;
}

SisiProcedure::Outcome SisiProcedure::presentRises(std::stop_token stop, Words words, FrequencyIndex frequency,
                                         std::uint64_t losses)
{
    // Every wait ends the run when a stop is requested or the output is lost meanwhile.
    Outcome ended = Outcome::Presented;
    auto wait = [&](std::uint32_t milliseconds) {
        if (!m_clock.waitMs(milliseconds, stop))
            ended = Outcome::Stopped;
        else if (!m_sound.playingSince(losses))
            ended = Outcome::OutputLost;
        return ended == Outcome::Presented;
    };

    ClassicRandom random;
    const VolumeWord base = words.base;
    const VolumeWord raised = words.raised;
    const QString baseText = signedText(base);

    // Silence before the tone starts, so the new tone never opens at a level meant for another
    // one; its own level follows once it plays.
    m_sound.setVolume(kVolumeSilent);
    m_view.showIntensity(baseText);
    m_sound.playLooped(m_catalogue.toneFilePath(frequency));

    std::uint32_t riseTick = 0;
    for (int k = 0; k < kPresentationCount; ++k) {
        m_sound.setVolume(base); // ends the previous rise
        if (!wait(kSteadyMs))
            return ended;
        m_view.showProgress(k);
        if (!wait(1 + static_cast<std::uint32_t>(random.next() % kRandomSpanMs)))
            return ended;
        m_view.showIntensity(baseText);
        m_sound.setVolume(raised);
        // Taken right after the rise reached the device: the answer window starts with the rise.
        riseTick = m_clock.tickMs();
        const std::uint64_t riseNumber = (m_latestRise.load() >> 32) + 1;
        m_latestRise = (riseNumber << 32) | riseTick;
        if (!wait(kRiseMs))
            return ended;
        m_view.showIntensity(QStringLiteral("00"));
    }

    // The last rise gets its whole answer window too, or a patient who answers it in 300 ms
    // would lose it from the score.
    m_sound.setVolume(base);
    const std::uint32_t elapsed = m_clock.tickMs() - riseTick;
    if (elapsed < kAnswerWindowMs)
        wait(kAnswerWindowMs - elapsed);
    return ended;
}
