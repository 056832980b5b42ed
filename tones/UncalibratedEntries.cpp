#include "tones/UncalibratedEntries.h"

#include "tones/ToneCatalogue.h"
#include "tones/ToneFile.h"

#include <QDir>

#include <QStringList>

#include <algorithm>

namespace {
std::size_t earSlot(Ear ear)
{
    return ear == Ear::Left ? 0 : 1;
}

// "0–100 dB HL" for a run of levels, "40 dB HL" for a single one.
QString levelRun(LevelIndex first, LevelIndex last)
{
    if (first == last)
        return QStringLiteral("%1 dB HL").arg(levelToDecibels(first));
    return QStringLiteral("%1–%2 dB HL").arg(levelToDecibels(first)).arg(levelToDecibels(last));
}

const QString kRemedy = QStringLiteral("Bez kalibrace by tón nezazněl ve správné intenzitě a výsledek by byl chybný. "
                                       "Sluchátka zkalibrujte (nabídka „Kalibrace“, pak „Ulož do souboru“) a program "
                                       "spusťte znovu.");
} // namespace

bool UncalibratedEntries::isCalibrated(VolumeWord word, Ear ear)
{
    return (ear == Ear::Left ? leftChannel(word) : rightChannel(word)) != 0;
}

void UncalibratedEntries::check(const CalibrationTables &tables, Ear ear, FrequencyIndex frequency, LevelIndex from,
                                LevelIndex to)
{
    if (frequency < 0 || frequency >= kFrequencyCount)
        return;
    for (LevelIndex level = std::max(from, 0); level <= std::min(to, kLevelCount - 1); ++level) {
        if (!isCalibrated(tables.word(ear, frequency, level), ear))
            m_unset[earSlot(ear)][static_cast<std::size_t>(frequency)].set(static_cast<std::size_t>(level));
    }
}

void UncalibratedEntries::checkTone(const ToneCatalogue &catalogue, FrequencyIndex frequency)
{
    // Each file is read once, however many levels and ears name its frequency.
    if (frequency < 0 || frequency >= kFrequencyCount || m_toneChecked.test(static_cast<std::size_t>(frequency)))
        return;
    m_toneChecked.set(static_cast<std::size_t>(frequency));
    if (!ToneFile::isReadable(catalogue.toneFilePath(frequency))) {
        m_toneMissing.set(static_cast<std::size_t>(frequency));
        m_toneDirectory = catalogue.toneDirectory();
    }
}

bool UncalibratedEntries::isEmpty() const
{
    if (m_toneMissing.any())
        return false;
    for (const auto &ear : m_unset)
        for (const auto &levels : ear)
            if (levels.any())
                return false;
    return true;
}

bool UncalibratedEntries::lacksTone(FrequencyIndex frequency) const
{
    return frequency >= 0 && frequency < kFrequencyCount && m_toneMissing.test(static_cast<std::size_t>(frequency));
}

bool UncalibratedEntries::contains(Ear ear, FrequencyIndex frequency, LevelIndex level) const
{
    return m_unset[earSlot(ear)][static_cast<std::size_t>(frequency)].test(static_cast<std::size_t>(level));
}

QString UncalibratedEntries::describe() const
{
    QStringList lines;
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        QStringList frequencies;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
            const auto &levels = m_unset[earSlot(ear)][static_cast<std::size_t>(f)];
            QStringList runs;
            for (LevelIndex level = 0; level < kLevelCount; ++level) {
                if (!levels.test(static_cast<std::size_t>(level)))
                    continue;
                LevelIndex last = level;
                while (last + 1 < kLevelCount && levels.test(static_cast<std::size_t>(last + 1)))
                    ++last;
                runs << levelRun(level, last);
                level = last;
            }
            if (!runs.isEmpty())
                frequencies << QStringLiteral("%1 Hz (%2)").arg(ToneCatalogue::frequencyLabel(f), runs.join(QStringLiteral(", ")));
        }
        if (!frequencies.isEmpty())
            lines << (ear == Ear::Left ? QStringLiteral("Levé ucho: ") : QStringLiteral("Pravé ucho: "))
                         + frequencies.join(QStringLiteral(", "));
    }
    return lines.join(QLatin1Char('\n'));
}

int UncalibratedEntries::unsetLevelCount() const
{
    int count = 0;
    for (const auto &ear : m_unset)
        for (const auto &levels : ear)
            count += static_cast<int>(levels.count());
    return count;
}

QString UncalibratedEntries::reasons() const
{
    QStringList parts;
    if (const QString levels = describe(); !levels.isEmpty()) {
        const QString lead = unsetLevelCount() == 1 ? QStringLiteral("tato intenzita není zkalibrovaná")
                                                    : QStringLiteral("tyto intenzity nejsou zkalibrované");
        parts << QStringLiteral("%1:\n%2\n%3").arg(lead, levels, kRemedy);
    }
    if (m_toneMissing.any()) {
        QStringList files;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            if (m_toneMissing.test(static_cast<std::size_t>(f)))
                files << QStringLiteral("„%1“").arg(ToneCatalogue::toneFileName(f));
        const QString folder = QDir::toNativeSeparators(m_toneDirectory);
        parts << (files.size() == 1
                      ? QStringLiteral("soubor tónu %1 chybí nebo ho nelze přečíst. Bez něj by nic nezaznělo a "
                                       "výsledek by byl chybný. Doplňte soubor tónu do složky „%2“ a program "
                                       "spusťte znovu.")
                      : QStringLiteral("soubory tónů %1 chybějí nebo je nelze přečíst. Bez nich by nic nezaznělo a "
                                       "výsledek by byl chybný. Doplňte soubory tónů do složky „%2“ a program "
                                       "spusťte znovu."))
                     .arg(files.join(QStringLiteral(", ")), folder);
    }
    return parts.join(QStringLiteral("\nKromě toho "));
}

QString UncalibratedEntries::startRefusal(const QString &subject) const
{
    return QStringLiteral("%1 se nespustí, protože %2").arg(subject, reasons());
}

QString UncalibratedEntries::runEndNotice(const QString &ended) const
{
    if (!m_toneMissing.any()) {
        // The intensity is the subject, so the sentence holds whatever gender the run's name has.
        const QString levels = unsetLevelCount() == 1 ? QStringLiteral("zněla tato nezkalibrovaná intenzita")
                                                      : QStringLiteral("zněly tyto nezkalibrované intenzity");
        return QStringLiteral("%1, protože by dál %2:\n%3\n%4").arg(ended, levels, describe(), kRemedy);
    }
    return QStringLiteral("%1, protože %2").arg(ended, reasons());
}
