#include "tones/UncalibratedEntries.h"

#include "autotests/support/IdentifiableTables.h"
#include "autotests/support/TestTones.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Gap
{
    Ear ear;
    FrequencyIndex frequency;
    LevelIndex level;
    VolumeWord word = 0;
};

// Every entry of both ears checked, over tables calibrated except at the gaps.
UncalibratedEntries checkAll(const std::vector<Gap> &gaps)
{
    CalibrationTables tables = identifiableTables();
    for (const Gap &gap : gaps)
        tables.table(gap.ear).setWord(gap.frequency, gap.level, gap.word);
    UncalibratedEntries unset;
    for (const Ear ear : {Ear::Left, Ear::Right})
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            unset.check(tables, ear, f, 0, kLevelCount - 1);
    return unset;
}

std::vector<Gap> levels(Ear ear, FrequencyIndex frequency, LevelIndex from, LevelIndex to)
{
    std::vector<Gap> gaps;
    for (LevelIndex l = from; l <= to; ++l)
        gaps.push_back({ear, frequency, l});
    return gaps;
}

std::vector<Gap> join(std::initializer_list<std::vector<Gap>> parts)
{
    std::vector<Gap> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(UncalibratedEntries, NamesEachEarsFrequenciesWithRunsOfLevels)
{
    struct Case
    {
        const char *name;
        std::vector<Gap> gaps;
        QString described;
    };
    const Case cases[] = {
        {"none", {}, QString()},
        {"a whole frequency and one level", join({levels(Ear::Left, 0, 0, 20), {{Ear::Left, 1, 8}}}),
         QStringLiteral("Levé ucho: 125 Hz (0–100 dB HL), 250 Hz (40 dB HL)")},
        {"runs broken by a calibrated level", join({levels(Ear::Right, 9, 0, 2), {{Ear::Right, 9, 5}, {Ear::Right, 9, 20}}}),
         QStringLiteral("Pravé ucho: 8000 Hz (0–10 dB HL, 25 dB HL, 100 dB HL)")},
        {"both ears, the left first", {{Ear::Right, 3, 19}, {Ear::Left, 6, 4}},
         QStringLiteral("Levé ucho: 3000 Hz (20 dB HL)\nPravé ucho: 1000 Hz (95 dB HL)")},
        // A word only in the other ear's channel is no level of this ear: it would sound in the
        // other earphone.
        {"a word of the other channel", {{Ear::Left, 2, 3, makeVolumeWord(0, 500)}},
         QStringLiteral("Levé ucho: 500 Hz (15 dB HL)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UncalibratedEntries unset = checkAll(c.gaps);
        EXPECT_EQ(unset.describe(), c.described);
        EXPECT_EQ(unset.isEmpty(), c.gaps.empty());
        for (const Gap &gap : c.gaps)
            EXPECT_TRUE(unset.contains(gap.ear, gap.frequency, gap.level));
    }
}

TEST(UncalibratedEntries, LooksOnlyAtTheLevelsAskedAndWithinTheTable)
{
    CalibrationTables tables; // nothing calibrated
    UncalibratedEntries unset;
    unset.check(tables, Ear::Left, 4, 5, 4);   // from above to: nothing
    unset.check(tables, Ear::Left, 10, 0, 20); // no such frequency
    EXPECT_TRUE(unset.isEmpty());
    unset.check(tables, Ear::Right, 4, 19, 25); // clipped at 100 dB
    unset.check(tables, Ear::Right, 5, -3, 0);  // clipped at 0 dB
    EXPECT_EQ(unset.describe(), QStringLiteral("Pravé ucho: 1500 Hz (95–100 dB HL), 2000 Hz (0 dB HL)"));
    EXPECT_FALSE(unset.contains(Ear::Right, 4, 18));
}

TEST(UncalibratedEntries, MessagesNameTheEntriesAndTheRemedy)
{
    const UncalibratedEntries unset = checkAll({{Ear::Left, 0, 0}});
    const QString refusal = unset.startRefusal(QStringLiteral("Tón"));
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Tón se nespustí"))) << refusal.toStdString();
    for (const QString &message : {refusal, unset.runEndNotice()}) {
        EXPECT_TRUE(message.contains(QStringLiteral("\nLevé ucho: 125 Hz (0 dB HL)\n"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("„Kalibrace“"))) << message.toStdString();
    }    EXPECT_TRUE(unset.runEndNotice(QStringLiteral("Zkouška byla ukončena"))
                    .startsWith(QStringLiteral("Zkouška byla ukončena, protože by dál zněla")));
}

// One level or one file is told in the singular, several in the plural, wherever they lie.
TEST(UncalibratedEntries, OneLevelOrFileInTheSingularSeveralInThePlural)
{
    struct Case
    {
        const char *name;
        std::vector<Gap> gaps;
        std::vector<FrequencyIndex> missingTones;
        QString refusal;  // what the start refusal says after its subject
        QString runEnded; // what the run's end says after its opening
    };
    const Case cases[] = {
        {"one level", {{Ear::Left, 0, 0}}, {},
         QStringLiteral("tato intenzita není zkalibrovaná:"), QStringLiteral("zněla tato nezkalibrovaná intenzita:")},
        {"two levels of one frequency", {{Ear::Left, 0, 0}, {Ear::Left, 0, 1}}, {},
         QStringLiteral("tyto intenzity nejsou zkalibrované:"), QStringLiteral("zněly tyto nezkalibrované intenzity:")},
        {"one level in each ear", {{Ear::Left, 0, 0}, {Ear::Right, 9, 20}}, {},
         QStringLiteral("tyto intenzity nejsou zkalibrované:"), QStringLiteral("zněly tyto nezkalibrované intenzity:")},
        {"one tone file", {}, {3}, QStringLiteral("soubor tónu „1000.wav“ chybí nebo ho nelze přečíst. Bez něj"),
         QStringLiteral("soubor tónu „1000.wav“ chybí")},
        {"two tone files", {}, {3, 9},
         QStringLiteral("soubory tónů „1000.wav“, „8000.wav“ chybějí nebo je nelze přečíst. Bez nich"),
         QStringLiteral("soubory tónů „1000.wav“, „8000.wav“ chybějí")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UncalibratedEntries unset = checkAll(c.gaps);
        for (const FrequencyIndex f : c.missingTones)
            unset.checkTone(ToneCatalogue(QStringLiteral("/nonexistent")), f);
        const QString refusal = unset.startRefusal(QStringLiteral("Zkouška"));
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Zkouška se nespustí, protože ") + c.refusal))
            << refusal.toStdString();
        const QString ended = unset.runEndNotice(QStringLiteral("Zkouška byla ukončena"));
        EXPECT_TRUE(ended.startsWith(QStringLiteral("Zkouška byla ukončena, protože "))) << ended.toStdString();
        EXPECT_TRUE(ended.contains(c.runEnded)) << ended.toStdString();
    }
}

// A tone file that is missing or is no sound would play silence: the frequency counts as missing,
// the messages name the file and the folder, and levels missing as well are told first.
TEST(UncalibratedEntries, AToneFileThatCannotBeReadIsMissingToo)
{
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "no sound in the file" : "no file");
        QTemporaryDir dir;
        const ToneCatalogue catalogue = toneCatalogueLacking(dir.path(), 3, fileThere);
        UncalibratedEntries unset;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            unset.checkTone(catalogue, f);
        EXPECT_FALSE(unset.isEmpty());
        EXPECT_TRUE(unset.lacksTone(3));
        EXPECT_FALSE(unset.lacksTone(2));
        EXPECT_EQ(unset.describe(), QString()); // no level is missing
        const QString refusal = unset.startRefusal();
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Vyšetření se nespustí, protože soubor tónu „1000.wav“ chybí "
                                                      "nebo ho nelze přečíst.")))
            << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(QDir::toNativeSeparators(dir.path()))) << refusal.toStdString();
        EXPECT_TRUE(unset.runEndNotice().startsWith(
            QStringLiteral("Vyšetření bylo ukončeno, protože soubor tónu „1000.wav“")));
    }

    UncalibratedEntries both = checkAll({{Ear::Right, 0, 2}});
    both.checkTone(ToneCatalogue(QStringLiteral("/nonexistent")), 0);
    both.checkTone(testToneCatalogue(), 1);
    const QString refusal = both.startRefusal();
    EXPECT_TRUE(refusal.contains(QStringLiteral("není zkalibrovaná:\nPravé ucho: 125 Hz (10 dB HL)\n"))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("\nKromě toho soubor tónu „125.wav“ chybí"))) << refusal.toStdString();
    EXPECT_FALSE(refusal.contains(QStringLiteral("250.wav")));
}

} // namespace
