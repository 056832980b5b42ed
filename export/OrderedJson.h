#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// A JSON value whose object members keep the order they were added in. FHIR resources read best,
// and some receiving systems parse them in one pass, with "resourceType" first and the elements
// in the order the resource defines them; QJsonObject sorts its keys.
class OrderedJson
{
public:
    OrderedJson(const QString &text);
    OrderedJson(const char *text);
    OrderedJson(int number);

    static OrderedJson object();
    static OrderedJson array();

    // A member of an object, after those already added.
    OrderedJson &add(const QString &key, OrderedJson value);
    // An element of an array, after those already added.
    OrderedJson &append(OrderedJson value);
    bool isEmpty() const;

    // UTF-8, indented by two spaces; characters outside ASCII are written as they are.
    QByteArray toJson() const;

private:
    enum class Kind { Text, Number, Object, Array };
    explicit OrderedJson(Kind kind) : m_kind(kind) {}
    void write(QByteArray &out, int depth) const;

    Kind m_kind;
    QString m_text;
    int m_number = 0;
    QStringList m_keys;               // object members, in order
    std::vector<OrderedJson> m_items; // object member values or array elements
};
