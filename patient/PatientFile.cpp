#include "patient/PatientFile.h"

#include "tones/AudioTypes.h"
#include "patient/ComponentRecord.h"
#include "base/CzechCount.h"
#include "base/FileFailure.h"
#include "base/FileReplacement.h"
#include "tones/ToneCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

QString earName(bool right)
{
    return right ? QStringLiteral("pravého") : QStringLiteral("levého");
}

// Levels are told in dB HL, as the examiner reads them; the stored value may be anything.
QString decibels(std::int64_t level)
{
    return QStringLiteral("%1 dB HL").arg(level * 5);
}

QString levelOutOfRange(const QString &what, std::int32_t value, int highest)
{
    return QStringLiteral("%1 má neplatnou intenzitu %2 (platné jsou 0 až %3)")
        .arg(what, decibels(value), decibels(highest));
}

QString thresholdOutOfRange(int index, std::int32_t value, const QString &kind = QStringLiteral("práh slyšení"))
{
    return levelOutOfRange(QStringLiteral("%1 %2 ucha na %3 Hz")
                               .arg(kind, earName(index >= kFrequencyCount))
                               .arg(ToneCatalogue::kFrequenciesHz[std::size_t(index % kFrequencyCount)]),
                           value, kLevelCount - 1);
}

QString manualOutOfRange(int index, std::int32_t value)
{
    return thresholdOutOfRange(index, value, QStringLiteral("bod manuálního vyšetření"));
}

QString pairOutOfRange(int slot, bool right, std::int32_t value)
{
    return levelOutOfRange(QStringLiteral("%1. dvojice Fowlerovy zkoušky (%2 ucho)")
                               .arg(slot + 1)
                               .arg(right ? QStringLiteral("pravé") : QStringLiteral("levé")),
                           value, PatientFile::kMaxPairLevel);
}

// The first finding that no examination can have produced, or an empty text.
QString invalidFinding(const PatientRecord &record)
{
    for (std::size_t i = 0; i < record.thresholds.size(); ++i)
        if (record.thresholds[i] < 0 || record.thresholds[i] >= kLevelCount)
            return thresholdOutOfRange(int(i), record.thresholds[i]);
    for (std::size_t i = 0; i < record.manualThresholds.size(); ++i)
        if (const std::optional<int> level = record.manualThresholds[i]; level && (*level < 0 || *level >= kLevelCount))
            return manualOutOfRange(int(i), *level);
    if (record.balancePairs.size() > std::size_t(PatientRecord::kBalancePairSlots))
        return QStringLiteral("dvojic Fowlerovy zkoušky je %1, soubor jich pojme nejvýše %2")
            .arg(record.balancePairs.size())
            .arg(PatientRecord::kBalancePairSlots);
    for (std::size_t k = 0; k < record.balancePairs.size(); ++k) {
        const BalancePair &pair = record.balancePairs[k];
        if (pair.RightLevel < 0 || pair.RightLevel > PatientFile::kMaxPairLevel)
            return pairOutOfRange(int(k), true, pair.RightLevel);
        if (pair.LeftLevel < 0 || pair.LeftLevel > PatientFile::kMaxPairLevel)
            return pairOutOfRange(int(k), false, pair.LeftLevel);
    }
    return {};
}

void appendInt32(QByteArray &out, std::int32_t value)
{
    const auto raw = std::uint32_t(value);
    for (int b = 0; b < 4; ++b)
        out.append(char((raw >> (8 * b)) & 0xFF));
}

// The fields of the file, as the examiner knows them, with the record's place in the file.
QString fieldName(int index)
{
    static const char *const names[6] = {"diagnóza", "jméno", "rodné číslo", "výsledek SISI",
                                         "výsledek Fowlerovy zkoušky", "výsledek LU zkoušky"};
    return QString::fromUtf8(names[index]);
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
    // The left ear, as the older form ends; then the right ear, which a record of the older
    // form does not have (saved again, such a file keeps its form, so that its right ear is
    // never taken for measured zeros); then the findings block, only when there are findings,
    // so that a record without them keeps the form every earlier reader takes.
    // A right ear with a measured threshold is held, whatever the record says.
    const bool rightEar = record.hasRightEar
                          || std::any_of(record.thresholds.begin() + kFrequencyCount, record.thresholds.end(),
                                         [](int level) { return level != 0; });
    const bool findings = record.hasManualThresholds() || !record.balancePairs.empty();
    const int thresholdCount = rightEar || findings ? 20 : 10;
    for (int i = 0; i < thresholdCount; ++i)
        appendInt32(out, record.thresholds[std::size_t(i)]);
    if (!findings)
        return out;
    appendInt32(out, rightEar ? 1 : 0);
    for (const std::optional<int> &level : record.manualThresholds)
        appendInt32(out, level.value_or(kNoManualThreshold));
    const int pairs = int(std::min<std::size_t>(record.balancePairs.size(), PatientRecord::kBalancePairSlots));
    appendInt32(out, pairs);
    for (int k = 0; k < PatientRecord::kBalancePairSlots; ++k) {
        const BalancePair pair = k < pairs ? record.balancePairs[std::size_t(k)] : BalancePair{};
        appendInt32(out, pair.RightLevel);
        appendInt32(out, pair.LeftLevel);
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
        const QString where = QStringLiteral("%1 (%2. záznam souboru)").arg(fieldName(i)).arg(i + 1);
        QString error;
        const std::optional<ComponentRecord> component = ComponentRecord::decode(data, &pos, &error);
        if (!component)
            return failWith(QStringLiteral("%1: %2").arg(where, error));
        // Control names are case-insensitive identifiers in this form; the order of the records
        // is what ties each text to its field, so a record of another control is refused rather
        // than read into the wrong field.
        if (QString::fromLatin1(component->name).compare(QLatin1String(expected.name), Qt::CaseInsensitive) != 0) {
            int found = -1;
            for (int j = 0; j < 6; ++j)
                if (QString::fromLatin1(component->name).compare(QLatin1String(kControls[j].name), Qt::CaseInsensitive) == 0)
                    found = j;
            return failWith(found >= 0 ? QStringLiteral("%1: na jeho místě je uloženo pole „%2“").arg(where, fieldName(found))
                                       : QStringLiteral("%1: na jeho místě je uložen neznámý údaj").arg(where));
        }
        if (component->content != Content::None && component->content != expected.content)
            return failWith(QStringLiteral("%1: text je uložen v nesprávné vlastnosti (%2 místo %3)")
                                .arg(where, QLatin1String(contentName(component->content)),
                                     QLatin1String(contentName(expected.content))));
        if (i == 0)
            record.diagnosisLines = component->lines;
        else
            *fieldOf(record, i) = component->text;
    }

    const qsizetype tail = data.size() - pos;
    if (tail < kLeftEarBytes)
        return failWith(QStringLiteral("prahy slyšení jsou zkrácené (%1 místo %2)").arg(bytes(tail)).arg(kLeftEarBytes));
    if (tail > kLeftEarBytes && tail < kBothEarsBytes)
        return failWith(QStringLiteral("prahy slyšení pravého ucha jsou zkrácené (%1 místo %2)")
                            .arg(bytes(tail - kLeftEarBytes))
                            .arg(kBothEarsBytes - kLeftEarBytes));
    if (tail > kBothEarsBytes && tail < kBothEarsBytes + kFindingsBytes)
        return failWith(QStringLiteral("body manuálního vyšetření a dvojice Fowlerovy zkoušky jsou zkrácené (%1 místo %2)")
                            .arg(bytes(tail - kBothEarsBytes))
                            .arg(kFindingsBytes));
    // Data this program does not understand would be lost at the next save: refuse it instead.
    if (tail > kBothEarsBytes + kFindingsBytes)
        return failWith(QStringLiteral("za údaji vyšetření následuje %1")
                            .arg(czechCount(tail - kBothEarsBytes - kFindingsBytes, QStringLiteral("neznámý bajt"),
                                            QStringLiteral("neznámé bajty"), QStringLiteral("neznámých bajtů"))));

    const int count = tail == kLeftEarBytes ? 10 : 20;
    for (int i = 0; i < count; ++i) {
        const std::int32_t value = readInt32(data, pos + 4 * i);
        // An audiogram point outside 0..100 dB HL cannot come from a test; drawing it would
        // mislead.
        if (value < 0 || value >= kLevelCount)
            return failWith(thresholdOutOfRange(i, value));
        record.thresholds[std::size_t(i)] = value;
    }
    record.hasRightEar = tail != kLeftEarBytes;
    if (tail == kBothEarsBytes + kFindingsBytes) {
        qsizetype at = pos + kBothEarsBytes;
        auto next = [&] {
            const std::int32_t value = readInt32(data, at);
            at += 4;
            return value;
        };
        const std::int32_t rightEarHeld = next();
        if (rightEarHeld != 0 && rightEarHeld != 1)
            return failWith(QStringLiteral("údaj, zda soubor obsahuje pravé ucho, je poškozený (%1)").arg(rightEarHeld));
        record.hasRightEar = rightEarHeld == 1;
        for (int i = kFrequencyCount; i < 20 && !record.hasRightEar; ++i)
            if (record.thresholds[std::size_t(i)] != 0)
                return failWith(QStringLiteral("prahy slyšení pravého ucha jsou uložené, ačkoli je soubor nemá obsahovat"));
        for (int i = 0; i < 20; ++i) {
            const std::int32_t value = next();
            if (value == kNoManualThreshold)
                continue;
            if (value < 0 || value >= kLevelCount)
                return failWith(manualOutOfRange(i, value));
            record.manualThresholds[std::size_t(i)] = value;
        }
        const std::int32_t pairs = next();
        if (pairs < 0 || pairs > PatientRecord::kBalancePairSlots)
            return failWith(QStringLiteral("počet dvojic Fowlerovy zkoušky je poškozený (%1, nejvýše %2)")
                                .arg(pairs)
                                .arg(PatientRecord::kBalancePairSlots));
        for (int k = 0; k < PatientRecord::kBalancePairSlots; ++k) {
            const BalancePair pair{next(), next()};
            if (k >= pairs) {
                // Empty slots are written as zeros: anything else is damage.
                if (pair != BalancePair{})
                    return failWith(QStringLiteral("prázdné místo %1. dvojice Fowlerovy zkoušky obsahuje data").arg(k + 1));
                continue;
            }
            if (pair.RightLevel < 0 || pair.RightLevel > kMaxPairLevel)
                return failWith(pairOutOfRange(k, true, pair.RightLevel));
            if (pair.LeftLevel < 0 || pair.LeftLevel > kMaxPairLevel)
                return failWith(pairOutOfRange(k, false, pair.LeftLevel));
            record.balancePairs.push_back(pair);
        }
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

    if (const QString invalid = invalidFinding(record); !invalid.isEmpty())
        return failWith(invalid);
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
