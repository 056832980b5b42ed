#include "audiogram/ThresholdShiftTable.h"

#include "audiogram/ThresholdShiftView.h"
#include "autotests/support/PdfPages.h"

#include <QLabel>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Both ears 20 dB HL everywhere.
PatientRecord flatRecord()
{
    PatientRecord record;
    record.thresholds.fill(4);
    return record;
}

EarlierExamination earlierOf(PatientRecord record)
{
    return {QDate(2024, 11, 5), std::move(record)};
}

struct VerdictCase
{
    const char *name;
    PatientRecord earlier;
    PatientRecord current;
    QString verdict;
    bool significant;
};

TEST(ThresholdShiftTable, VerdictNamesEachEarThatShiftedOrSaysWhyThereIsNone)
{
    PatientRecord bothWorse = flatRecord();
    for (const int entry : {5, 6, 7})
        bothWorse.thresholds[std::size_t(entry)] = 6; // left 30 dB: +10
    bothWorse.thresholds[15] = 6;                     // right 2000 Hz 30 dB
    bothWorse.thresholds[16] = 6;                     // right 3000 Hz 30 dB
    bothWorse.thresholds[17] = 7;                     // right 4000 Hz 35 dB: +11.7
    PatientRecord slightlyWorse = flatRecord();
    slightlyWorse.thresholds[15] = 6;
    slightlyWorse.thresholds[16] = 6; // right +10, +10, 0: +6.7
    PatientRecord leftOnlyOlder = flatRecord();
    std::fill(leftOnlyOlder.thresholds.begin() + 10, leftOnlyOlder.thresholds.end(), 0);
    leftOnlyOlder.hasRightEar = false;
    leftOnlyOlder.thresholds[5] = 0; // and the left ear's 2000 Hz at 0 dB: it counts
    PatientRecord untested;

    const VerdictCase cases[] = {
        {"both ears", flatRecord(), bothWorse,
         u"Významný posun prahu slyšení: pravé ucho +11,7 dB, levé ucho +10 dB (průměr 2–4 kHz)"_s, true},
        {"below ten", flatRecord(), slightlyWorse, u"Bez významného posunu prahu slyšení (průměr 2–4 kHz)."_s, false},
        {"older file without the right ear", leftOnlyOlder, flatRecord(),
         u"Bez významného posunu prahu slyšení (průměr 2–4 kHz)."_s, false},
        {"nothing to compare", untested, flatRecord(),
         u"Posun prahu slyšení v průměru 2–4 kHz nelze určit: v jednom z vyšetření chybí práh slyšení na 2000, 3000 "
         u"nebo 4000 Hz."_s,
         false},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ThresholdShiftTable table = ThresholdShiftTable::build(earlierOf(c.earlier), c.current);
        EXPECT_EQ(table.heading, u"Srovnání s vyšetřením 5. 11. 2024"_s);
        EXPECT_EQ(table.verdict, c.verdict);
        EXPECT_EQ(table.significant, c.significant);
        ASSERT_EQ(table.rows.size(), 10u);
    }

    // The older file's right ear is no threshold: its column stays empty, the left ear's shows.
    const ThresholdShiftTable older = ThresholdShiftTable::build(earlierOf(leftOnlyOlder), flatRecord());
    EXPECT_EQ(older.rows[5].frequency, u"2000"_s);
    EXPECT_EQ(older.rows[5].right, u"–"_s);
    EXPECT_EQ(older.rows[5].left, u"+20"_s);
    EXPECT_EQ(older.rows[0].left, u"0"_s);
}

TEST(ThresholdShiftView, ShowsTheTableOnlyWithAnEarlierExamination)
{
    PatientRecord worse = flatRecord();
    for (const int entry : {15, 16, 17})
        worse.thresholds[std::size_t(entry)] = 7;
    ThresholdShiftView view;
    view.setComparison(earlierOf(flatRecord()), worse);
    EXPECT_FALSE(view.isHidden());
    EXPECT_EQ(view.headingLabel()->text(), u"Srovnání s vyšetřením 5. 11. 2024"_s);
    ASSERT_EQ(view.table()->rowCount(), 10);
    EXPECT_EQ(view.table()->item(7, 0)->text(), u"4000"_s);
    EXPECT_EQ(view.table()->item(7, 1)->text(), u"+15"_s);
    EXPECT_EQ(view.table()->item(7, 2)->text(), u"0"_s);
    EXPECT_EQ(view.verdictLabel()->text(), u"Významný posun prahu slyšení: pravé ucho +15 dB (průměr 2–4 kHz)"_s);

    view.setComparison(std::nullopt, worse);
    EXPECT_TRUE(view.isHidden());
    EXPECT_EQ(view.table()->rowCount(), 0);
    EXPECT_TRUE(view.verdictLabel()->text().isEmpty());
}

} // namespace
