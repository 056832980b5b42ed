#include "export/ExportedPatient.h"

#include "base/FileFailure.h"
#include "patient/PatientFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

bool ExportedPatient::holdsEar(Ear ear) const
{
    return ear == Ear::Left || record.hasRightEar;
}

bool ExportedPatient::earTested(Ear ear) const
{
    return record.automaticThresholdsMeasured(ear);
}

std::vector<ExportedPatient::Threshold> ExportedPatient::thresholds() const
{
    std::vector<Threshold> out;
    for (const Ear ear : {Ear::Left, Ear::Right}) {
        if (!earTested(ear))
            continue;
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            out.push_back({ear, f, record.thresholds[std::size_t(PatientRecord::firstEntryOf(ear) + f)]});
    }
    return out;
}

std::vector<ExportedPatient::Threshold> ExportedPatient::manualThresholds() const
{
    std::vector<Threshold> out;
    for (const Ear ear : {Ear::Left, Ear::Right})
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            if (const std::optional<int> level = record.manualThresholds[std::size_t(PatientRecord::firstEntryOf(ear) + f)])
                out.push_back({ear, f, *level});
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
    std::optional<PatientRecord> record = PatientFile::read(path, czechError);
    if (!record)
        return std::nullopt;
    return ExportedPatient{path, QFileInfo(path).lastModified(), std::move(*record), {}};
}
