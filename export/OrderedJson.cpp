/*
 * Serialises an OrderedJson tree into indented UTF-8 text by walking it recursively. write
 * dispatches on the kind: text and numbers go out directly, while objects and arrays put each
 * child on its own line, one level deeper than their brackets. An object keeps its keys and values
 * in two parallel containers that add fills together, so the i-th key belongs to the i-th item; an
 * array leaves the key list empty. toJson starts the walk at depth zero and ends the text with a
 * newline.
 */
#include "export/OrderedJson.h"

namespace {

void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Starts a new line and pads it with two spaces per level, so depth 3 gives six spaces.
void indent(QByteArray &out, int depth)
{
    out += '\n';
    out += QByteArray(2 * depth, ' ');
}

} // namespace

OrderedJson::OrderedJson(const QString &text) : m_kind(Kind::Text), m_text(text) {}

OrderedJson::OrderedJson(const char *text) : m_kind(Kind::Text), m_text(QString::fromUtf8(text)) {}

OrderedJson::OrderedJson(int number) : m_kind(Kind::Number), m_number(number) {}

OrderedJson OrderedJson::object()
{
    return OrderedJson(Kind::Object);
}

OrderedJson OrderedJson::array()
{
    return OrderedJson(Kind::Array);
}

// Appending the key and the value together keeps m_keys and m_items the same length, which write
// relies on when it looks up a key by the item's position. Repeated keys are not checked, and both
// are written.
OrderedJson &OrderedJson::add(const QString &key, OrderedJson value)
{
    Q_ASSERT(m_kind == Kind::Object);
    m_keys.append(key);
    m_items.push_back(std::move(value));
    return *this;
}

OrderedJson &OrderedJson::append(OrderedJson value)
{
    Q_ASSERT(m_kind == Kind::Array);
    m_items.push_back(std::move(value));
    return *this;
}

// True for an empty object or array, and also for every text or number, since those never hold
// items.
bool OrderedJson::isEmpty() const
{
    return m_items.empty();
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out;
    write(out, 0);
    out += '\n';
    return out;
}

// A comma goes before every item except the first, so none trails. An empty container skips the
// closing indent and prints as {} or []. An object with "a" set to 1 at depth 0 gives "{", a
// newline, two spaces and "a": 1, then a newline and "}".
void OrderedJson::write(QByteArray &out, int depth) const
{
    switch (m_kind) {
    case Kind::Text:
        writeString(out, m_text);
        return;
    case Kind::Number:
        out += QByteArray::number(m_number);
        return;
    case Kind::Object:
    case Kind::Array:
        break;
    }
    const bool isObject = m_kind == Kind::Object;
    out += isObject ? '{' : '[';
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0)
            out += ',';
        indent(out, depth + 1);
        if (isObject) {
            writeString(out, m_keys[qsizetype(i)]);
            out += ": ";
        }
        m_items[i].write(out, depth + 1);
    }
    if (!m_items.empty())
        indent(out, depth);
    out += isObject ? '}' : ']';
}
