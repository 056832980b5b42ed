#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// One control's stored state in the component-stream form ("TPF0", class name, control name,
// tagged properties, end of properties, end of children). The patient file is a run of these.
//
// The writer emits the layout properties in the order given and then the content property, only
// when it is not empty. The reader takes the layout integers and the content property
// (`Text`, `Caption` or `Lines.Strings`) and skips every other property by its type tag, so a
// record written by another tool that uses the same form, with more properties in any order,
// still reads. Every length is checked against what remains before anything is allocated, and
// nesting is bounded: hostile input ends in a clean error, never a crash or a huge allocation.
class ComponentRecord
{
public:
    enum class Content { None, Text, Caption, Lines };

    struct IntegerProperty
    {
        QByteArray name;
        std::int32_t value = 0;
        bool operator==(const IntegerProperty &) const = default;
    };
    struct IdentProperty
    {
        QByteArray name;
        QByteArray value;
        bool operator==(const IdentProperty &) const = default;
    };

    QByteArray className;
    QByteArray name;
    // Written as given, in this order; the reader fills them with the integer-valued properties
    // Left, Top, Width, Height and TabOrder it finds (others are skipped).
    std::vector<IntegerProperty> integers;
    // Identifier-valued properties written after the integers ("ScrollBars" = "ssBoth"); the
    // reader fills it with the identifier properties it finds.
    std::vector<IdentProperty> idents;

    // Which content property the record carries. The reader sets it to the last content
    // property it met; a record without one reads as None with empty text and lines.
    Content content = Content::None;
    QString text;      // Text or Caption
    QStringList lines; // Lines.Strings

    bool operator==(const ComponentRecord &) const = default;

    QByteArray encode() const;

    // Reads one record from data starting at *pos and advances *pos past it. On failure returns
    // nothing, leaves *pos unspecified and puts a short Czech description in *czechError.
    static std::optional<ComponentRecord> decode(QByteArrayView data, qsizetype *pos, QString *czechError);

    // The tag the writer chooses for a text: for single-text properties (Text, Caption) UTF-16
    // is allowed when it is not longer than UTF-8; list items never use it.
    enum class TextUse { Single, ListItem };
    static std::uint8_t textTag(const QString &text, TextUse use);

    // Bytes 0x80..0xFF of the Czech 8-bit code page; undefined bytes give U+FFFD.
    static QString fromWindows1250(QByteArrayView bytes);

    // Limits of the reader: a record nests lists, collections and child controls no deeper than
    // this.
    static constexpr int kMaxNesting = 32;
};
