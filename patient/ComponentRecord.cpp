#include "patient/ComponentRecord.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

enum Tag : std::uint8_t {
    kNull = 0,
    kList = 1,
    kInt8 = 2,
    kInt16 = 3,
    kInt32 = 4,
    kExtended = 5,
    kString = 6,
    kIdent = 7,
    kFalse = 8,
    kTrue = 9,
    kBinary = 10,
    kSet = 11,
    kLString = 12,
    kNil = 13,
    kCollection = 14,
    kSingle = 15,
    kCurrency = 16,
    kDate = 17,
    kWString = 18,
    kInt64 = 19,
    kUtf8String = 20,
};

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

// Windows-1250, bytes 0x80..0xFF. 0x81, 0x83, 0x88, 0x90 and 0x98 are undefined there; they
// read as U+FFFD so that a damaged name shows as damaged instead of as an invisible control
// character.
constexpr std::array<char16_t, 128> kWindows1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

bool equalsIgnoringCase(QByteArrayView a, const char *b)
{
    const qsizetype n = qsizetype(std::strlen(b));
    if (a.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool isLayoutInteger(QByteArrayView name)
{
    for (const char *known : {"Left", "Top", "Width", "Height", "TabOrder"})
        if (equalsIgnoringCase(name, known))
            return true;
    return false;
}

QString propertyName(QByteArrayView name)
{
    return QString::fromLatin1(name.first(std::min<qsizetype>(name.size(), 64)));
}

class Reader
{
public:
    Reader(QByteArrayView data, qsizetype pos) : m_data(data), m_pos(pos) {}

    qsizetype pos() const { return m_pos; }
    const QString &error() const { return m_error; }

    bool readComponent(ComponentRecord *record, int depth)
    {
        if (depth > ComponentRecord::kMaxNesting)
            return fail(QStringLiteral("ovládací prvky jsou vnořeny příliš hluboko"));
        std::uint8_t first = 0;
        if (!peek(&first))
            return truncated();
        // Flags of an inherited or inline child stand in a byte whose top four bits are set.
        if ((first & 0xF0) == 0xF0) {
            ++m_pos;
            if (first & 0x02) { // the child's position among its siblings follows
                std::uint8_t tag = 0;
                std::int64_t ignored = 0;
                if (!byte(&tag))
                    return truncated();
                if (!integer(tag, &ignored))
                    return false;
            }
        }
        QByteArrayView className, name;
        if (!shortString(&className) || !shortString(&name))
            return false;
        if (className.isEmpty())
            return fail(QStringLiteral("záznam nemá název třídy"));
        if (record) {
            record->className = className.toByteArray();
            record->name = name.toByteArray();
        }

        for (;;) {
            QByteArrayView property;
            if (!shortString(&property))
                return false;
            if (property.isEmpty())
                break;
            std::uint8_t tag = 0;
            if (!byte(&tag))
                return truncated();
            if (!readProperty(record, property, tag, depth))
                return false;
        }

        // Child controls: a record of the patient file has none, but a record from elsewhere may.
        for (;;) {
            std::uint8_t next = 0;
            if (!peek(&next))
                return truncated();
            if (next == 0) {
                ++m_pos;
                return true;
            }
            if (!readComponent(nullptr, depth + 1))
                return false;
        }
    }

private:
    bool readProperty(ComponentRecord *record, QByteArrayView property, std::uint8_t tag, int depth)
    {
        if (!record)
            return skipValue(tag, depth, property);

        if (isLayoutInteger(property) && (tag == kInt8 || tag == kInt16 || tag == kInt32)) {
            std::int64_t value = 0;
            if (!integer(tag, &value))
                return false;
            const QByteArray key = property.toByteArray();
            for (auto &existing : record->integers)
                if (existing.name == key) {
                    existing.value = std::int32_t(value);
                    return true;
                }
            record->integers.push_back({key, std::int32_t(value)});
            return true;
        }
        if (tag == kIdent) {
            QByteArrayView value;
            if (!shortString(&value))
                return false;
            const QByteArray key = property.toByteArray();
            for (auto &existing : record->idents)
                if (existing.name == key) {
                    existing.value = value.toByteArray();
                    return true;
                }
            record->idents.push_back({key, value.toByteArray()});
            return true;
        }
        const bool isText = equalsIgnoringCase(property, "Text");
        if (isText || equalsIgnoringCase(property, "Caption")) {
            QString text;
            if (!readText(tag, property, &text))
                return false;
            record->content = isText ? ComponentRecord::Content::Text : ComponentRecord::Content::Caption;
            record->text = text;
            record->lines.clear();
            return true;
        }
        if (equalsIgnoringCase(property, "Lines.Strings")) {
            if (tag != kList)
                return fail(QStringLiteral("vlastnost „%1“ není seznam řádků").arg(propertyName(property)));
            QStringList lines;
            for (;;) {
                std::uint8_t itemTag = 0;
                if (!byte(&itemTag))
                    return truncated();
                if (itemTag == kNull)
                    break;
                QString line;
                if (!readText(itemTag, property, &line))
                    return false;
                lines.append(line);
            }
            record->content = ComponentRecord::Content::Lines;
            record->lines = lines;
            record->text.clear();
            return true;
        }
        return skipValue(tag, depth, property);
    }

    bool readText(std::uint8_t tag, QByteArrayView property, QString *out)
    {
        switch (tag) {
        case kString: {
            QByteArrayView bytes;
            if (!shortString(&bytes))
                return false;
            *out = ComponentRecord::fromWindows1250(bytes);
            return true;
        }
        case kLString: {
            QByteArrayView bytes;
            if (!longBytes(1, &bytes))
                return false;
            *out = ComponentRecord::fromWindows1250(bytes);
            return true;
        }
        case kUtf8String: {
            QByteArrayView bytes;
            if (!longBytes(1, &bytes))
                return false;
            // Keep a leading U+FEFF as text so that it survives a save and open unchanged.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            *out = decoder.decode(bytes);
            if (decoder.hasError())
                return fail(QStringLiteral("text vlastnosti „%1“ není platné UTF-8").arg(propertyName(property)));
            return true;
        }
        case kWString: {
            QByteArrayView bytes;
            if (!longBytes(2, &bytes))
                return false;
            QString text(bytes.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i)
                text[i] = QChar(char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8)));
            // A lone surrogate cannot be written back as UTF-8; show it as what it is, damage.
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                    ++i;
                else if (c.isSurrogate())
                    text[i] = QChar(QChar::ReplacementCharacter);
            }
            *out = text;
            return true;
        }
        default:
            return fail(QStringLiteral("vlastnost „%1“ nemá textovou hodnotu (typ %2)")
                            .arg(propertyName(property))
                            .arg(tag));
        }
    }

    bool skipValue(std::uint8_t tag, int depth, QByteArrayView property)
    {
        switch (tag) {
        case kNull:
        case kFalse:
        case kTrue:
        case kNil:
            return true;
        case kList: {
            if (depth >= ComponentRecord::kMaxNesting)
                return fail(QStringLiteral("seznamy jsou vnořeny příliš hluboko"));
            for (;;) {
                std::uint8_t item = 0;
                if (!byte(&item))
                    return truncated();
                if (item == kNull)
                    return true;
                if (!skipValue(item, depth + 1, property))
                    return false;
            }
        }
        case kInt8:
            return skip(1);
        case kInt16:
            return skip(2);
        case kInt32:
        case kSingle:
            return skip(4);
        case kExtended:
            return skip(10);
        case kCurrency:
        case kDate:
        case kInt64:
            return skip(8);
        case kString:
        case kIdent: {
            QByteArrayView ignored;
            return shortString(&ignored);
        }
        case kBinary:
        case kLString:
        case kUtf8String: {
            QByteArrayView ignored;
            return longBytes(1, &ignored);
        }
        case kWString: {
            QByteArrayView ignored;
            return longBytes(2, &ignored);
        }
        case kSet:
            for (;;) {
                QByteArrayView element;
                if (!shortString(&element))
                    return false;
                if (element.isEmpty())
                    return true;
            }
        case kCollection:
            return skipCollection(depth, property);
        default:
            return fail(QStringLiteral("neznámý typ hodnoty %1 u vlastnosti „%2“").arg(tag).arg(propertyName(property)));
        }
    }

    bool skipCollection(int depth, QByteArrayView property)
    {
        if (depth >= ComponentRecord::kMaxNesting)
            return fail(QStringLiteral("kolekce jsou vnořeny příliš hluboko"));
        for (;;) {
            std::uint8_t tag = 0;
            if (!byte(&tag))
                return truncated();
            if (tag == kNull)
                return true;
            if (tag == kInt8 || tag == kInt16 || tag == kInt32) { // the item's optional index
                std::int64_t ignored = 0;
                if (!integer(tag, &ignored))
                    return false;
                if (!byte(&tag))
                    return truncated();
            }
            if (tag != kList)
                return fail(QStringLiteral("chybná položka kolekce „%1“").arg(propertyName(property)));
            for (;;) {
                QByteArrayView name;
                if (!shortString(&name))
                    return false;
                if (name.isEmpty())
                    break;
                std::uint8_t valueTag = 0;
                if (!byte(&valueTag))
                    return truncated();
                if (!skipValue(valueTag, depth + 1, name))
                    return false;
            }
        }
    }

    bool integer(std::uint8_t tag, std::int64_t *out)
    {
        int size = 0;
        switch (tag) {
        case kInt8:
            size = 1;
            break;
        case kInt16:
            size = 2;
            break;
        case kInt32:
            size = 4;
            break;
        default:
            return fail(QStringLiteral("očekáváno celé číslo, nalezen typ %1").arg(tag));
        }
        QByteArrayView bytes;
        if (!take(size, &bytes))
            return false;
        std::uint32_t raw = 0;
        for (int i = 0; i < size; ++i)
            raw |= std::uint32_t(std::uint8_t(bytes[i])) << (8 * i);
        if (size == 1)
            *out = std::int8_t(raw);
        else if (size == 2)
            *out = std::int16_t(raw);
        else
            *out = std::int32_t(raw);
        return true;
    }

    // A 4-byte little-endian count of units of unitSize bytes, then the units. The count is
    // checked against what remains before anything is taken.
    bool longBytes(int unitSize, QByteArrayView *out)
    {
        QByteArrayView lengthBytes;
        if (!take(4, &lengthBytes))
            return false;
        std::uint32_t raw = 0;
        for (int i = 0; i < 4; ++i)
            raw |= std::uint32_t(std::uint8_t(lengthBytes[i])) << (8 * i);
        const std::int32_t count = std::int32_t(raw);
        if (count < 0)
            return fail(QStringLiteral("záporná délka hodnoty (%1)").arg(count));
        const std::int64_t size = std::int64_t(count) * unitSize;
        if (size > remaining())
            return truncated();
        return take(qsizetype(size), out);
    }

    bool shortString(QByteArrayView *out)
    {
        std::uint8_t length = 0;
        if (!byte(&length))
            return truncated();
        return take(length, out);
    }

    bool byte(std::uint8_t *out)
    {
        if (!peek(out))
            return false;
        ++m_pos;
        return true;
    }

    bool peek(std::uint8_t *out) const
    {
        if (remaining() < 1)
            return false;
        *out = std::uint8_t(m_data[m_pos]);
        return true;
    }

    bool take(qsizetype n, QByteArrayView *out)
    {
        if (n > remaining())
            return truncated();
        *out = m_data.sliced(m_pos, n);
        m_pos += n;
        return true;
    }

    bool skip(qsizetype n)
    {
        QByteArrayView ignored;
        return take(n, &ignored);
    }

    qsizetype remaining() const { return m_data.size() - m_pos; }

    bool truncated() { return fail(QStringLiteral("data končí předčasně")); }

    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }

    QByteArrayView m_data;
    qsizetype m_pos;
    QString m_error;
};

void putShortString(QByteArray &out, QByteArrayView bytes)
{
    Q_ASSERT(bytes.size() <= 255);
    const QByteArrayView clipped = bytes.first(std::min<qsizetype>(bytes.size(), 255));
    out.append(char(clipped.size()));
    out.append(clipped);
}

void putInt32(QByteArray &out, std::int32_t value)
{
    const auto raw = std::uint32_t(value);
    for (int i = 0; i < 4; ++i)
        out.append(char((raw >> (8 * i)) & 0xFF));
}

void putInteger(QByteArray &out, std::int32_t value)
{
    if (value >= -128 && value <= 127) {
        out.append(char(kInt8));
        out.append(char(std::uint8_t(std::int8_t(value))));
    } else if (value >= -32768 && value <= 32767) {
        const auto raw = std::uint16_t(std::int16_t(value));
        out.append(char(kInt16));
        out.append(char(raw & 0xFF));
        out.append(char(raw >> 8));
    } else {
        out.append(char(kInt32));
        putInt32(out, value);
    }
}

void putText(QByteArray &out, const QString &text, ComponentRecord::TextUse use)
{
    const std::uint8_t tag = ComponentRecord::textTag(text, use);
    out.append(char(tag));
    switch (tag) {
    case kString:
        putShortString(out, text.toLatin1());
        break;
    case kLString: {
        const QByteArray bytes = text.toLatin1();
        putInt32(out, std::int32_t(bytes.size()));
        out.append(bytes);
        break;
    }
    case kWString:
        putInt32(out, std::int32_t(text.size()));
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        break;
    default: {
        const QByteArray bytes = text.toUtf8();
        putInt32(out, std::int32_t(bytes.size()));
        out.append(bytes);
        break;
    }
    }
}

} // namespace

std::uint8_t ComponentRecord::textTag(const QString &text, TextUse use)
{
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 128) {
            ascii = false;
            break;
        }
    if (ascii)
        return text.size() <= 255 ? kString : kLString;
    // "Characters" are UTF-16 code units: that is what the UTF-16 form stores, two bytes each.
    if (use == TextUse::Single && text.toUtf8().size() >= 2 * text.size())
        return kWString;
    return kUtf8String;
}

QString ComponentRecord::fromWindows1250(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = std::uint8_t(bytes[i]);
        text[i] = QChar(b < 0x80 ? char16_t(b) : kWindows1250High[b - 0x80]);
    }
    return text;
}

QByteArray ComponentRecord::encode() const
{
    QByteArray out;
    out.append(kSignature, 4);
    putShortString(out, className);
    putShortString(out, name);
    for (const auto &property : integers) {
        putShortString(out, property.name);
        putInteger(out, property.value);
    }
    for (const auto &property : idents) {
        putShortString(out, property.name);
        out.append(char(kIdent));
        putShortString(out, property.value);
    }
    switch (content) {
    case Content::Text:
    case Content::Caption:
        if (!text.isEmpty()) {
            putShortString(out, content == Content::Text ? "Text" : "Caption");
            putText(out, text, TextUse::Single);
        }
        break;
    case Content::Lines:
        if (!lines.isEmpty()) {
            putShortString(out, "Lines.Strings");
            out.append(char(kList));
            for (const QString &line : lines)
                putText(out, line, TextUse::ListItem);
            out.append(char(kNull));
        }
        break;
    case Content::None:
        break;
    }
    out.append(char(kNull)); // end of properties
    out.append(char(kNull)); // end of (no) child controls
    return out;
}

std::optional<ComponentRecord> ComponentRecord::decode(QByteArrayView data, qsizetype *pos, QString *czechError)
{
    auto failWith = [&](const QString &message) -> std::optional<ComponentRecord> {
        if (czechError)
            *czechError = message;
        return std::nullopt;
    };
    if (*pos < 0 || *pos > data.size())
        return failWith(QStringLiteral("data končí předčasně"));
    const QByteArrayView rest = data.sliced(*pos);
    if (rest.size() < 4)
        return failWith(rest.isEmpty() || QByteArrayView(kSignature, rest.size()) == rest
                            ? QStringLiteral("data končí předčasně")
                            : QStringLiteral("chybí podpis TPF0"));
    if (rest.first(4) != QByteArrayView(kSignature, 4))
        return failWith(QStringLiteral("chybí podpis TPF0"));

    Reader reader(data, *pos + 4);
    ComponentRecord record;
    if (!reader.readComponent(&record, 0))
        return failWith(reader.error());
    *pos = reader.pos();
    return record;
}
