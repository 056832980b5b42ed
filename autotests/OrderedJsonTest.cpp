#include "export/OrderedJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(OrderedJsonTest, MembersKeepTheirOrderAndTextsComeBackWhole)
{
    const QString texts[] = {
        u"Novák, Jiří"_s, u"řekl \"ano\""_s, u"C:\\Pacienti\\novak.txt"_s, u"první\r\ndruhý\třádek"_s,
        QString(u"řídicí \x01 a \x1f znak"_s), u""_s,
    };
    for (const QString &text : texts) {
        const QByteArray json =
            OrderedJson::object().add("z", text).add("a", OrderedJson::array().append(5).append(text)).toJson();
        QJsonParseError error;
        const QJsonObject back = QJsonDocument::fromJson(json, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        EXPECT_EQ(back[u"z"_s].toString(), text) << json.toStdString();
        EXPECT_EQ(back[u"a"_s][0].toInt(), 5);
        EXPECT_EQ(back[u"a"_s][1].toString(), text);
        // Added first, written first: QJsonObject would sort "a" before "z".
        EXPECT_LT(json.indexOf("\"z\""), json.indexOf("\"a\"")) << json.toStdString();
    }
    // Letters beyond ASCII are written as UTF-8, as a person reading the file sees them.
    EXPECT_TRUE(OrderedJson(u"Jiří"_s).toJson().contains(u"Jiří"_s.toUtf8()));
}
