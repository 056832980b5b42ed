/*
 * Checks the CSV export. A field is quoted, with its inner quotes doubled, only when it needs
 * quoting. A table is a UTF-8 byte order mark, a Czech header and one CRLF-ended row per file, ear
 * and frequency, with automatic rows before manual ones.
 */
#include "export/CsvTable.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(CsvTableTest, FieldsAreQuotedOnlyWhenTheyHoldACommaAQuoteOrALineBreak)
{
    // Only a comma, a double quote, CR or LF forces quoting; a slash or an empty text passes
    // unchanged.
    const std::pair<QString, QString> cases[] = {
        {u"Nováková Marie"_s, u"Nováková Marie"_s},
        {u"Novák, Jiří"_s, u"\"Novák, Jiří\""_s},
        {u"Jan \"Honza\" Novák"_s, u"\"Jan \"\"Honza\"\" Novák\""_s},
        {u"první\r\ndruhý"_s, u"\"první\r\ndruhý\""_s},
        {u"jen\nLF"_s, u"\"jen\nLF\""_s},
        {u"655203/1234"_s, u"655203/1234"_s},
        {u""_s, u""_s},
    };
    for (const auto &[text, field] : cases)
        EXPECT_EQ(CsvTable::field(text), field) << text.toStdString();
}

TEST(CsvTableTest, OneRowPerFileTestedEarAndFrequencyAfterAByteOrderMarkAndAHeader)
{
    ExportedPatient novak;
    novak.file = u"pacienti/novak.txt"_s;
    novak.record.name = u"Novák, Jiří"_s;
    novak.record.birthNumber = u"700101/1234"_s;
    // Indices 10 to 19 are the right ear and a step is 5 dB, so f = 0 gives 20 steps, written as
    // 100 dB HL at 125 Hz.
    for (int f = 0; f < 10; ++f)
        novak.record.thresholds[std::size_t(10 + f)] = 20 - f; // right ear only; left never tested
    ExportedPatient older;
    older.file = u"stary.txt"_s;
    older.record.name = u"Starý Karel"_s;
    older.record.hasRightEar = false;
    older.record.thresholds[0] = 1;
    older.record.thresholds[10] = 7; // not held by an older file: must not appear
    // Manual points, also of an ear whose automatic thresholds are not exported; Fowler pairs are
    // no thresholds and stay out of the table.
    novak.record.manualThresholds[3] = 8;
    novak.record.manualThresholds[19] = 20;
    novak.record.balancePairs = {{5, 9}};

    const QByteArray csv = CsvTable::build({novak, older});
    QByteArray expected = "\xEF\xBB\xBF";
    expected += u"Soubor,Jméno,Rodné číslo,Ucho,Frekvence (Hz),Práh (dB HL),Metoda\r\n"_s.toUtf8();
    const int hz[] = {125, 250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
    for (int f = 0; f < 10; ++f)
        expected += u"pacienti/novak.txt,\"Novák, Jiří\",700101/1234,pravé,%1,%2,automatické vyšetření\r\n"_s.arg(hz[f]).arg(5 * (20 - f)).toUtf8();
    // Manual rows follow in index order: 3 is the left ear at 1000 Hz, 8 steps = 40 dB; 19 is the
    // right ear at 8000 Hz, 20 steps = 100 dB.
    expected += u"pacienti/novak.txt,\"Novák, Jiří\",700101/1234,levé,1000,40,manuální vyšetření\r\n"_s.toUtf8();
    expected += u"pacienti/novak.txt,\"Novák, Jiří\",700101/1234,pravé,8000,100,manuální vyšetření\r\n"_s.toUtf8();
    for (int f = 0; f < 10; ++f)
        expected += u"stary.txt,Starý Karel,,levé,%1,%2,automatické vyšetření\r\n"_s.arg(hz[f]).arg(f == 0 ? 5 : 0).toUtf8();
    EXPECT_EQ(csv.toStdString(), expected.toStdString());
}
