#include "tones/ToneCatalogue.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace {
void checkFrequency(FrequencyIndex frequency)
{
    if (frequency < 0 || frequency >= kFrequencyCount)
        throw std::out_of_range("Číslo frekvence je mimo rozsah 0 až 9.");
}
} // namespace

int ToneCatalogue::frequencyHz(FrequencyIndex frequency)
{
    checkFrequency(frequency);
    return kFrequenciesHz[static_cast<std::size_t>(frequency)];
}

QString ToneCatalogue::frequencyLabel(FrequencyIndex frequency)
{
    return QString::number(frequencyHz(frequency));
}

QString ToneCatalogue::toneFileName(FrequencyIndex frequency)
{
    return frequencyLabel(frequency) + QStringLiteral(".wav");
}

QString ToneCatalogue::defaultToneDirectory()
{
#ifdef Q_OS_WIN
    return QDir::rootPath() + QStringLiteral("Knihovna zvuku");
#else
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/tonvera/Knihovna zvuku"));
#endif
}

ToneCatalogue::ToneCatalogue(QString toneDirectory) : m_toneDirectory(std::move(toneDirectory)) {}

QString ToneCatalogue::toneFilePath(FrequencyIndex frequency) const
{
    return QDir(m_toneDirectory).filePath(toneFileName(frequency));
}
