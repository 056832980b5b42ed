#include "patient/ComponentRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

using namespace std::literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray B(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::optional<ComponentRecord> decodeAll(const QByteArray &data)
{
    qsizetype pos = 0;
    QString message;
    auto record = ComponentRecord::decode(data, &pos, &message);
    if (record) {
        EXPECT_EQ(pos, data.size()) << "the reader must stop exactly after the record";
    } else {
        ADD_FAILURE() << "decode failed: " << message.toStdString();
    }
    return record;
}

} // namespace

TEST(ComponentRecordTest, TextTagFollowsTheWriterRule)
{
    using Use = ComponentRecord::TextUse;
    struct Case
    {
        const char *what;
        QString text;
        Use use;
        int tag;
    } cases[] = {
        {"empty list line", QString(), Use::ListItem, 6},
        {"ASCII 255 bytes", QString(255, u'a'), Use::Single, 6},
        {"ASCII 256 bytes", QString(256, u'a'), Use::Single, 12},
        {"ASCII 256 bytes in a list", QString(256, u'a'), Use::ListItem, 12},
        {"Czech name, mostly ASCII", u"Novák, Jan"_s, Use::Single, 20},
        {"two bytes for every character", u"Čí"_s, Use::Single, 18},
        {"two bytes for every character, list line", u"Čí"_s, Use::ListItem, 20},
        {"one ASCII character tips it to UTF-8", u"Č1"_s, Use::Single, 20},
        {"three-byte character", u"€"_s, Use::Single, 18},
        // Four UTF-8 bytes against two UTF-16 code units: not shorter, so UTF-16.
        {"character outside the BMP", QString::fromUcs4(U"\U0001F600", 1), Use::Single, 18},
        {"long Czech text", QString(300, u'ř'), Use::Single, 18},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ComponentRecord::textTag(c.text, c.use), c.tag) << c.what;
}

TEST(ComponentRecordTest, IntegersUseTheSmallestTag)
{
    struct Case
    {
        std::int32_t value;
        std::string_view bytes;
    } cases[] = {
        {0, "\x02\x00"sv},
        {-128, "\x02\x80"sv},
        {127, "\x02\x7F"sv},
        {128, "\x03\x80\x00"sv},
        {-129, "\x03\x7F\xFF"sv},
        {32767, "\x03\xFF\x7F"sv},
        {-32768, "\x03\x00\x80"sv},
        {32768, "\x04\x00\x80\x00\x00"sv},
        {-32769, "\x04\xFF\x7F\xFF\xFF"sv},
        {INT32_MIN, "\x04\x00\x00\x00\x80"sv},
    };
    for (const Case &c : cases) {
        ComponentRecord record;
        record.className = "TX";
        record.name = "X";
        record.integers = {{"Left", c.value}};
        const QByteArray expected = B("TPF0\x02TX\x01X\x04Left"sv) + B(c.bytes) + B("\x00\x00"sv);
        EXPECT_EQ(record.encode().toHex(' '), expected.toHex(' ')) << c.value;
        const auto back = decodeAll(expected);
        ASSERT_TRUE(back) << c.value;
        EXPECT_EQ(back->integers, record.integers);
    }
}

TEST(ComponentRecordTest, EmptyContentIsNotWritten)
{
    ComponentRecord edit;
    edit.className = "TEdit";
    edit.name = "Edit2";
    edit.content = ComponentRecord::Content::Text;
    EXPECT_EQ(edit.encode(), B("TPF0\x05TEdit\x05" "Edit2\x00\x00"sv));

    ComponentRecord editor;
    editor.className = "TRichEdit";
    editor.name = "RichEdit1";
    editor.content = ComponentRecord::Content::Lines;
    EXPECT_EQ(editor.encode(), B("TPF0\x09TRichEdit\x09RichEdit1\x00\x00"sv));
    // A single empty line is a line: the editor had one.
    editor.lines = QStringList{QString()};
    EXPECT_EQ(editor.encode(), B("TPF0\x09TRichEdit\x09RichEdit1\x0DLines.Strings\x01\x06\x00\x00\x00\x00"sv));
}

TEST(ComponentRecordTest, EightBitTextsAreWindows1250)
{
    // "Příliš žluťoučký" in the Czech code page, once short (tag 6) and once long (tag 12),
    // plus the undefined byte 0x81.
    const QByteArray czech = B("P\xF8\xED" "li\x9A \x9Elu\x9Dou\xE8" "k\xFD \x81"sv);
    const QString expected = u"Příliš žluťoučký \uFFFD"_s;
    EXPECT_EQ(ComponentRecord::fromWindows1250(czech), expected);

    const QByteArray shortForm = B("TPF0\x06TLabel\x02L1\x07" "Caption\x06"sv) + char(czech.size()) + czech
                                 + B("\x00\x00"sv);
    auto record = decodeAll(shortForm);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->content, ComponentRecord::Content::Caption);
    EXPECT_EQ(record->text, expected);

    const QByteArray longText = czech.repeated(20);
    QByteArray longForm = B("TPF0\x06TLabel\x02L1\x07" "Caption\x0C"sv);
    const auto n = std::uint32_t(longText.size());
    longForm += char(n & 0xFF);
    longForm += char(n >> 8);
    longForm += B("\x00\x00"sv) + longText + B("\x00\x00"sv);
    record = decodeAll(longForm);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, expected.repeated(20));
}

TEST(ComponentRecordTest, ForeignRecordWithEveryTagIsReadAndTheRestSkipped)
{
    // Properties of every tag, in another order than this program writes them, the content in
    // the middle, a collection with nested lists and a child control whose caption must not be
    // taken for the record's own.
    const QByteArray data = B(
        "TPF0\x05TEdit\x05" "Edit1"
        "\x01" "A\x00"                                                 // 0: null
        "\x01" "B\x01\x02\x05\x01\x06\x01x\x01\x00\x00\x00"            // 1: list, nested lists
        "\x03" "Top\x02\x40"                                           // 2
        "\x01" "D\x03\x34\x12"                                         // 3
        "\x01" "E\x04\x78\x56\x34\x12"                                 // 4
        "\x01" "F\x05\x00\x00\x00\x00\x00\x00\x00\x80\xFF\x3F"         // 5: extended
        "\x01" "G\x06\x03" "abc"                                       // 6
        "\x04" "Text\x14\x0B\x00\x00\x00" "Dvo\xC5\x99\xC3\xA1k ok"    // 20: the content
        "\x05" "Align\x07\x08" "alClient"                              // 7: identifier
        "\x01" "I\x08"                                                 // 8
        "\x01" "J\x09"                                                 // 9
        "\x01" "K\x0A\x03\x00\x00\x00\x01\x02\x03"                     // 10: binary
        "\x0A" "Font.Style\x0B\x06" "fsBold\x08" "fsItalic\x00"        // 11: set
        "\x01" "M\x0C\x02\x00\x00\x00" "hi"                            // 12
        "\x01" "N\x0D"                                                 // 13
        "\x01" "O\x0E"                                                 // 14: collection
        "\x02\x00\x01\x05" "Width\x02\x32\x03Sub\x01\x02\x01\x01\x00\x00\x00"
        "\x01\x00"
        "\x00"
        "\x01" "P\x0F\x00\x00\x80\x3F"                                 // 15
        "\x01" "Q\x10\x01\x02\x03\x04\x05\x06\x07\x08"                 // 16
        "\x01" "R\x11\x01\x02\x03\x04\x05\x06\x07\x08"                 // 17
        "\x01" "S\x12\x01\x00\x00\x00\x41\x00"                         // 18
        "\x01" "T\x13\x01\x02\x03\x04\x05\x06\x07\x08"                 // 19
        "\x01" "U\x14\x02\x00\x00\x00" "ok"                            // 20
        "\x04" "Left\x03\x68\x01"
        "\x00"
        "\x06" "TLabel\x06" "Label9\x07" "Caption\x06\x03zzz\x00\x00"  // child control
        "\x00"sv);

    const auto record = decodeAll(data);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->className, "TEdit");
    EXPECT_EQ(record->name, "Edit1");
    EXPECT_EQ(record->content, ComponentRecord::Content::Text);
    EXPECT_EQ(record->text, u"Dvořák ok"_s);
    const std::vector<ComponentRecord::IntegerProperty> layout{{"Top", 64}, {"Left", 360}};
    EXPECT_EQ(record->integers, layout);
    const std::vector<ComponentRecord::IdentProperty> idents{{"Align", "alClient"}};
    EXPECT_EQ(record->idents, idents);
}

TEST(ComponentRecordTest, TextsOfEveryTextTagAreRead)
{
    struct Case
    {
        const char *what;
        std::string_view value;
        QString text;
    } cases[] = {
        {"8-bit short", "\x06\x04" "Jan\xE8"sv, u"Janč"_s},
        {"8-bit long", "\x0C\x03\x00\x00\x00" "abc"sv, u"abc"_s},
        {"UTF-16", "\x12\x02\x00\x00\x00\x0C\x01\xED\x00"sv, u"Čí"_s},
        {"UTF-16 lone surrogate", "\x12\x02\x00\x00\x00\x00\xD8\x41\x00"sv, u"\uFFFDA"_s},
        {"UTF-8", "\x14\x03\x00\x00\x00" "\xC4\x8Dx"sv, u"čx"_s},
        {"UTF-8 keeps a leading BOM", "\x14\x04\x00\x00\x00" "\xEF\xBB\xBFx"sv, u"\uFEFFx"_s},
    };
    for (const Case &c : cases) {
        const QByteArray data = B("TPF0\x05TEdit\x05" "Edit1\x04Text"sv) + B(c.value) + B("\x00\x00"sv);
        const auto record = decodeAll(data);
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->text, c.text) << c.what;
    }
}

TEST(ComponentRecordTest, RoundTripKeepsEveryField)
{
    ComponentRecord record;
    record.className = "TRichEdit";
    record.name = "RichEdit1";
    record.integers = {{"Left", 360}, {"Top", -5}, {"Width", 100000}, {"Height", -129}, {"TabOrder", 13}};
    record.idents = {{"ScrollBars", "ssBoth"}};
    record.content = ComponentRecord::Content::Lines;
    record.lines = {u"Ztráta sluchu"_s, QString(), QString(400, u'x'), u"Čí"_s, QString(300, u'ž'),
                    QString::fromUcs4(U"\U0001F600", 1)};
    auto back = decodeAll(record.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);

    for (auto content : {ComponentRecord::Content::Text, ComponentRecord::Content::Caption}) {
        for (const QString &text : {u"a"_s, u"Čí"_s, u"Novák"_s, QString(256, u'b'), QString(256, u'ř')}) {
            ComponentRecord single;
            single.className = "TLabel";
            single.name = "VysledekLu";
            single.content = content;
            single.text = text;
            back = decodeAll(single.encode());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, single) << text.left(10).toStdString();
        }
    }
}

TEST(ComponentRecordTest, MalformedRecordsGiveAnErrorNotACrash)
{
    struct Case
    {
        const char *what;
        QByteArray data;
        const char *reason; // the words the examiner reads
    } cases[] = {
        {"empty", QByteArray(), "data končí předčasně"},
        {"plain text", "Novák Jan, nar. 1950\r\n", "chybí podpis TPF0"},
        {"wrong signature", B("TPF1\x05TEdit\x05" "Edit1\x00\x00"sv), "chybí podpis TPF0"},
        {"signature only", "TPF0", "data končí předčasně"},
        {"no class name", B("TPF0\x00\x05" "Edit1\x00\x00"sv), "záznam nemá název třídy"},
        {"name longer than the data", B("TPF0\x05TEdit\x40" "Edit1"sv), "data končí předčasně"},
        {"unknown tag", B("TPF0\x05TEdit\x05" "Edit1\x01X\x15\x00\x00"sv), "neznámý typ hodnoty 21 u vlastnosti „X“"},
        {"huge text length", B("TPF0\x05TEdit\x05" "Edit1\x04Text\x14\xFF\xFF\xFF\x7F" "abc\x00\x00"sv), "data končí předčasně"},
        {"huge UTF-16 length", B("TPF0\x05TEdit\x05" "Edit1\x04Text\x12\xFF\xFF\xFF\x7F" "ab\x00\x00"sv), "data končí předčasně"},
        {"negative length", B("TPF0\x05TEdit\x05" "Edit1\x01K\x0A\xFF\xFF\xFF\xFF\x00\x00"sv), "záporná délka hodnoty (-1)"},
        {"huge skipped block", B("TPF0\x05TEdit\x05" "Edit1\x01K\x0A\x00\x00\x00\x40\x00\x00"sv), "data končí předčasně"},
        {"text given as integer", B("TPF0\x05TEdit\x05" "Edit1\x04Text\x02\x05\x00\x00"sv), "vlastnost „Text“ nemá textovou hodnotu"},
        {"lines not a list", B("TPF0\x05TEdit\x05" "Edit1\x0DLines.Strings\x06\x01x\x00\x00"sv), "vlastnost „Lines.Strings“ není seznam řádků"},
        {"line not a text", B("TPF0\x05TEdit\x05" "Edit1\x0DLines.Strings\x01\x02\x01\x00\x00\x00"sv), "nemá textovou hodnotu"},
        {"invalid UTF-8", B("TPF0\x05TEdit\x05" "Edit1\x04Text\x14\x02\x00\x00\x00\xC3\x28\x00\x00"sv), "text vlastnosti „Text“ není platné UTF-8"},
        {"collection item without its list tag", B("TPF0\x05TEdit\x05" "Edit1\x01O\x0E\x02\x00\x06\x00\x00\x00"sv), "chybná položka kolekce „O“"},
        {"unterminated list", B("TPF0\x05TEdit\x05" "Edit1\x01" "B\x01\x02\x01\x02\x02"sv), "data končí předčasně"},
        {"lists nested without end", B("TPF0\x05TEdit\x05" "Edit1\x01" "B"sv) + QByteArray(100000, '\x01'), "seznamy jsou vnořeny příliš hluboko"},
        {"collections nested without end",
         B("TPF0\x05TEdit\x05" "Edit1"sv) + B("\x01O\x0E\x01"sv).repeated(5000), "kolekce jsou vnořeny příliš hluboko"},
        {"children nested without end", B("TPF0"sv) + B("\x05TEdit\x05" "Edit1\x00"sv).repeated(5000), "ovládací prvky jsou vnořeny příliš hluboko"},
    };
    for (const Case &c : cases) {
        QString error;
        qsizetype pos = 0;
        EXPECT_FALSE(ComponentRecord::decode(c.data, &pos, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.what << ": " << error.toStdString();
    }
}

TEST(ComponentRecordTest, EveryTruncationOfAValidRecordIsAnError)
{
    ComponentRecord record;
    record.className = "TRichEdit";
    record.name = "RichEdit1";
    record.integers = {{"Left", 360}, {"Width", 100000}};
    record.idents = {{"ScrollBars", "ssBoth"}};
    record.content = ComponentRecord::Content::Lines;
    record.lines = {u"Čí"_s, QString(300, u'a'), u"x"_s};
    const QByteArray full = record.encode();
    ASSERT_TRUE(decodeAll(full));
    for (qsizetype n = 0; n < full.size(); ++n) {
        QString error;
        qsizetype pos = 0;
        EXPECT_FALSE(ComponentRecord::decode(full.first(n), &pos, &error)) << "cut at " << n;
        EXPECT_FALSE(error.isEmpty()) << "cut at " << n;
    }
}

TEST(ComponentRecordTest, NestingUpToTheLimitIsRead)
{
    // Lists nested as deep as allowed still read; one level deeper is refused.
    auto nested = [](int depth) {
        return B("TPF0\x05TEdit\x05" "Edit1\x01" "B"sv) + QByteArray(depth, '\x01') + QByteArray(depth, '\x00')
               + B("\x00\x00"sv);
    };
    EXPECT_TRUE(decodeAll(nested(ComponentRecord::kMaxNesting)));
    qsizetype pos = 0;
    QString error;
    EXPECT_FALSE(ComponentRecord::decode(nested(ComponentRecord::kMaxNesting + 1), &pos, &error));
}
