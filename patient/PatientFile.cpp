#include "patient/PatientFile.h"

#include "audio/AudioTypes.h"
#include "patient/ComponentRecord.h"
#include "base/CzechCount.h"
#include "base/FileFailure.h"
#include "base/FileReplacement.h"
#include "audio/ToneCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using Content = ComponentRecord::Content;

struct ControlLayout
{
    const char *className;
    const char *name;
    Content content;
    int left, top, width, height; // width and height < 0: the layout gives none (labels)
    int tabOrder;                 // < 0: not a tab stop of the layout
    bool scrollBarsBoth;
};

// The six controls in file order, with their place in the main window.
constexpr ControlLayout kControls[6] = {
    {"TRichEdit", "RichEdit1", Content::Lines, 360, 120, 625, 161, 13, true},
    {"TEdit", "Edit1", Content::Text, 360, 64, 120, 21, 4, false},
    {"TEdit", "Edit2", Content::Text, 512, 64, 120, 21, 5, false},
    {"TLabel", "VysledekSisi", Content::Caption, 8, 40, -1, -1, -1, false},
    {"TLabel", "VysledekFow", Content::Caption, 8, 96, -1, -1, -1, false},
    {"TLabel", "VysledekLu", Content::Caption, 8, 144, -1, -1, -1, false},
};

const char *contentName(Content content)
{
    switch (content) {
    case Content::Text:
        return "Text";
    case Content::Caption:
        return "Caption";
    case Content::Lines:
        return "Lines.Strings";
    case Content::None:
        break;
    }
    return "";
}

ComponentRecord layoutRecord(const ControlLayout &control)
{
    ComponentRecord record;
    record.className = control.className;
    record.name = control.name;
    record.integers = {{"Left", control.left}, {"Top", control.top}};
    if (control.width >= 0)
        record.integers.push_back({"Width", control.width});
    if (control.height >= 0)
        record.integers.push_back({"Height", control.height});
    if (control.tabOrder >= 0)
        record.integers.push_back({"TabOrder", control.tabOrder});
    if (control.scrollBarsBoth)
        record.idents.push_back({"ScrollBars", "ssBoth"});
    record.content = control.content;
    return record;
}

QString *fieldOf(PatientRecord &record, int index)
{
    switch (index) {
    case 1:
        return &record.name;
    case 2:
        return &record.birthNumber;
    case 3:
        return &record.sisiResult;
    case 4:
        return &record.fowlerResult;
    case 5:
        return &record.luResult;
    default:
        return nullptr;
    }
}

const QString *fieldOf(const PatientRecord &record, int index)
{
    return fieldOf(const_cast<PatientRecord &>(record), index);
}

std::int32_t readInt32(QByteArrayView bytes, qsizetype at)
{
    std::uint32_t raw = 0;
    for (int i = 0; i < 4; ++i)
        raw |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return std::int32_t(raw);
}

QString thresholdOutOfRange(int index, std::int32_t value)
{
    const bool right = index >= kFrequencyCount;
    return QStringLiteral("práh %1 ucha pro %2 Hz má neplatnou hodnotu %3 (platné jsou 0 až %4)")
        .arg(right ? QStringLiteral("pravého") : QStringLiteral("levého"))
        .arg(ToneCatalogue::kFrequenciesHz[std::size_t(index % kFrequencyCount)])
        .arg(value)
        .arg(kLevelCount - 1);
}

QString bytes(qint64 count)
{
    return czechCount(count, QStringLiteral("bajt"), QStringLiteral("bajty"), QStringLiteral("bajtů"));
}

QString nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QByteArray PatientFile::encode(const PatientRecord &record)
{
    QByteArray out;
    for (int i = 0; i < 6; ++i) {
        ComponentRecord component = layoutRecord(kControls[i]);
        if (i == 0)
            component.lines = record.diagnosisLines;
        else
            component.text = *fieldOf(record, i);
        out.append(component.encode());
    }
    // Both ears, always: the record in the window holds twenty thresholds whatever the file it
    // came from held.
    for (int value : record.thresholds) {
        const auto raw = std::uint32_t(std::int32_t(value));
        for (int b = 0; b < 4; ++b)
            out.append(char((raw >> (8 * b)) & 0xFF));
    }
    return out;
}

std::optional<PatientRecord> PatientFile::decode(QByteArrayView data, QString *czechError)
{
    auto failWith = [&](const QString &message) -> std::optional<PatientRecord> {
        if (czechError)
            *czechError = message;
        return std::nullopt;
    };

    PatientRecord record;
    qsizetype pos = 0;
    for (int i = 0; i < 6; ++i) {
        const ControlLayout &expected = kControls[i];
        const QString where = QStringLiteral("záznam %1 (%2)").arg(i + 1).arg(QLatin1String(expected.name));
        QString error;
        const std::optional<ComponentRecord> component = ComponentRecord::decode(data, &pos, &error);
        if (!component)
            return failWith(QStringLiteral("%1: %2").arg(where, error));
        // Control names are case-insensitive identifiers in this form; the order of the records
        // is what ties each text to its field, so a record of another control is refused rather
        // than read into the wrong field.
        if (QString::fromLatin1(component->name).compare(QLatin1String(expected.name), Qt::CaseInsensitive) != 0)
            return failWith(QStringLiteral("%1: na tomto místě je záznam prvku „%2“")
                                .arg(where, QString::fromLatin1(component->name.left(64))));
        if (component->content != Content::None && component->content != expected.content)
            return failWith(QStringLiteral("%1: obsahuje vlastnost „%2“ místo „%3“")
                                .arg(where, QLatin1String(contentName(component->content)),
                                     QLatin1String(contentName(expected.content))));
        if (i == 0)
            record.diagnosisLines = component->lines;
        else
            *fieldOf(record, i) = component->text;
    }

    const qsizetype tail = data.size() - pos;
    if (tail < kLeftEarBytes)
        return failWith(QStringLiteral("prahy sluchu jsou zkrácené (%1 místo %2)").arg(bytes(tail)).arg(kLeftEarBytes));
    if (tail > kLeftEarBytes && tail < kBothEarsBytes)
        return failWith(QStringLiteral("prahy pravého ucha jsou zkrácené (%1 místo %2)")
                            .arg(bytes(tail - kLeftEarBytes))
                            .arg(kBothEarsBytes - kLeftEarBytes));
    // Data this program does not understand would be lost at the next save: refuse it instead.
    if (tail > kBothEarsBytes)
        return failWith(QStringLiteral("za prahy sluchu následuje %1")
                            .arg(czechCount(tail - kBothEarsBytes, QStringLiteral("neznámý bajt"),
                                            QStringLiteral("neznámé bajty"), QStringLiteral("neznámých bajtů"))));

    record.hasRightEar = tail == kBothEarsBytes;
    const int count = record.hasRightEar ? 20 : 10;
    for (int i = 0; i < count; ++i) {
        const std::int32_t value = readInt32(data, pos + 4 * i);
        // An audiogram point outside 0..100 dB HL cannot come from a test; drawing it would
        // mislead.
        if (value < 0 || value >= kLevelCount)
            return failWith(thresholdOutOfRange(i, value));
        record.thresholds[std::size_t(i)] = value;
    }
    return record;
}

bool PatientFile::save(const QString &path, const PatientRecord &record, QString *czechError)
{
    const bool existed = QFileInfo::exists(path);
    auto failWith = [&](const QString &reason) {
        if (czechError)
            *czechError = QStringLiteral("Soubor „%1“ se nepodařilo uložit: %2. %3")
                              .arg(nativeName(path), reason,
                                   existed && !QFileInfo(path).isDir()
                                       ? QStringLiteral("Jeho dřívější obsah zůstal beze změny.")
                                       : QStringLiteral("Soubor nebyl vytvořen."));
        return false;
    };

    for (std::size_t i = 0; i < record.thresholds.size(); ++i)
        if (record.thresholds[i] < 0 || record.thresholds[i] >= kLevelCount)
            return failWith(thresholdOutOfRange(int(i), record.thresholds[i]));
    const FileReplacement::Result result = FileReplacement::write(path, encode(record));
    if (!result.ok())
        return failWith(result.failure.czech());
    return true;
}

std::optional<PatientRecord> PatientFile::load(const QString &path, QString *czechError)
{
    return read(path, czechError, QStringLiteral(" Údaje v okně zůstaly beze změny."));
}

std::optional<PatientRecord> PatientFile::read(const QString &path, QString *czechError, const QString &contentTail)
{
    auto failWith = [&](const QString &message) -> std::optional<PatientRecord> {
        if (czechError)
            *czechError = message;
        return std::nullopt;
    };
    const QString name = nativeName(path);
    const QFileInfo info(path);
    if (!info.exists())
        return failWith(QStringLiteral("Soubor „%1“ neexistuje.").arg(name));
    if (info.isDir())
        return failWith(QStringLiteral("„%1“ je složka, ne soubor pacienta.").arg(name));

    QFile file(path);
    FileFailure::clearSystemError();
    if (!file.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("Soubor „%1“ nelze otevřít ke čtení: %2.")
                            .arg(name, FileFailure::diagnose(path, FileFailure::Access::Read).czech()));
    // Read at most one byte past the limit, so that a huge file chosen with "Vše" is refused
    // without being loaded whole.
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failWith(QStringLiteral("Soubor „%1“ se nepodařilo přečíst: %2.")
                            .arg(name, FileFailure::diagnose(path, FileFailure::Access::Read).czech()));
    if (data.size() > kMaxFileSize)
        return failWith(QStringLiteral("Soubor „%1“ není soubor pacienta: je příliš velký.").arg(name) + contentTail);

    QString reason;
    std::optional<PatientRecord> record = decode(data, &reason);
    if (!record)
        return failWith(QStringLiteral("Soubor „%1“ není platný soubor pacienta: %2.").arg(name, reason) + contentTail);
    return record;
}
