#include "export/ExportedPatient.h"

#include "base/FileFailure.h"
#include "patient/PatientFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

int firstIndexOf(Ear ear)
{
    return ear == Ear::Left ? 0 : kFrequencyCount;
}

} // namespace

bool ExportedPatient::holdsEar(Ear ear) const
{
    return ear == Ear::Left || record.hasRightEar;
}

bool ExportedPatient::earTested(Ear ear) const
{
    if (!holdsEar(ear))
        return false;
    const auto first = record.thresholds.begin() + firstIndexOf(ear);
    return std::any_of(first, first + kFrequencyCount, [](int level) { return level != 0; });
}

std::vector<ExportedPatient::Threshold> ExportedPatient::thresholds() const
{
    std::vector<Threshold> out;
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        if (!earTested(ear))
            continue;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            out.push_back({ear, f, record.thresholds[std::size_t(firstIndexOf(ear) + f)]});
    }
    return out;
}

std::vector<ExportedPatient::Result> ExportedPatient::results() const
{
    std::vector<Result> out;
    const std::pair<Test, const QString *> captions[] = {
        {Test::Sisi, &record.sisiResult}, {Test::Fowler, &record.fowlerResult}, {Test::Lu, &record.luResult}};
    for (const auto &[test, caption] : captions) {
        const QString text = caption->trimmed();
        if (!text.isEmpty() && text != QLatin1String("X"))
            out.push_back({test, text});
    }
    return out;
}

std::optional<ExportedPatient> ExportedPatient::read(const QString &path, QString *czechError)
{
    const QString name = QDir::toNativeSeparators(path);
    auto failWith = [&](const QString &message) -> std::optional<ExportedPatient> {
        if (czechError)
            *czechError = message;
        return std::nullopt;
    };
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
    // One byte past the reader's limit is enough to refuse a file that is far too large.
    const QByteArray data = file.read(PatientFile::kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failWith(QStringLiteral("Soubor „%1“ se nepodařilo přečíst: %2.")
                            .arg(name, FileFailure::diagnose(path, FileFailure::Access::Read).czech()));
    if (data.size() > PatientFile::kMaxFileSize)
        return failWith(QStringLiteral("Soubor „%1“ není soubor pacienta: je příliš velký.").arg(name));

    QString reason;
    std::optional<PatientRecord> record = PatientFile::decode(data, &reason);
    if (!record)
        return failWith(QStringLiteral("Soubor „%1“ není platný soubor pacienta: %2.").arg(name, reason));
    return ExportedPatient{path, info.lastModified(), std::move(*record)};
}
