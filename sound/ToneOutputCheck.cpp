#include "sound/ToneOutputCheck.h"

#include "tones/CalibrationTable.h"
#include "sound/SoundOutput.h"
#include "tones/ToneCatalogue.h"
#include "tones/ToneFile.h"
#include "base/CzechCount.h"

#include <QDir>

namespace {
// A table file that is there but cannot be read needs another remedy than a new calibration.
bool isAbsent(bool missing, const FileFailure &failure)
{
    return missing && (failure.reason() == FileFailure::Reason::None || failure.reason() == FileFailure::Reason::NotFound);
}

QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QStringLiteral("„%1“").arg(name);
    return quoted.join(QStringLiteral(", "));
}
} // namespace

ToneOutputProblems findToneOutputProblems(const OutputDeviceStatus &device, const ToneCatalogue &catalogue,
                                          const QString &tableDirectory)
{
    ToneOutputProblems problems;
    problems.noSoundDevice = !device.available;
    if (device.available && !device.systemDefault)
        problems.otherDeviceName = device.name;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
        if (!ToneFile::isReadable(catalogue.toneFilePath(f)))
            problems.unreadableToneFiles << ToneCatalogue::toneFileName(f);
    }
    CalibrationTables tables;
    const CalibrationTables::LoadReport report = tables.loadFromDirectory(tableDirectory);
    problems.rightTableMissing = report.right.status == CalibrationTable::LoadStatus::Missing;
    problems.leftTableMissing = report.left.status == CalibrationTable::LoadStatus::Missing;
    // A missing file is reported as such, not once more as 210 unset entries.
    problems.rightUnsetEntries = problems.rightTableMissing ? 0 : tables.right.unsetEntryCount();
    problems.leftUnsetEntries = problems.leftTableMissing ? 0 : tables.left.unsetEntryCount();
    problems.rightTableFailure = report.right.failure;
    problems.leftTableFailure = report.left.failure;
    problems.tableDirectory = QDir(tableDirectory).absolutePath();
    return problems;
}

QString describeToneOutputProblems(const ToneOutputProblems &problems, const ToneCatalogue &catalogue)
{
    QStringList paragraphs;
    if (problems.noSoundDevice) {
        // What failed, when the sound output knows it (its helper did not start, the sound system
        // refused), tells the examiner more than "no card": a card may well be there.
        if (!problems.soundDeviceFailure.isEmpty())
            paragraphs << QStringLiteral("Zvukový výstup se nepodařilo otevřít: %1. Žádný tón nezazní, dokud "
                                         "příčinu neodstraníte; program se o otevření pokouší dál a oznámí, až bude "
                                         "zvuk hrát.")
                              .arg(problems.soundDeviceFailure);
        else
            paragraphs << QStringLiteral("Není k dispozici žádný zvukový výstup. Žádný tón nezazní, dokud "
                                         "nepřipojíte zvukovou kartu se sluchátky; program ji pak najde sám a "
                                         "oznámí to.");
    }
    if (!problems.otherDeviceName.isEmpty())
        paragraphs << QStringLiteral("Tóny hraje zařízení „%1“, které není výchozím zvukovým výstupem systému. "
                                     "Kalibrace platí jen pro výstup, na kterém byla provedena; byla-li "
                                     "provedena na jiném, intenzity tónů nesouhlasí.")
                          .arg(problems.otherDeviceName);

    if (problems.unreadableToneFiles.size() == kFrequencyCount) {
        paragraphs << QStringLiteral("Ve složce „%1“ chybí všechny soubory tónů nebo je nelze přečíst. "
                                     "Žádné vyšetření, zkouška ani kalibrace se nespustí.")
                          .arg(QDir::toNativeSeparators(catalogue.toneDirectory()));
    } else if (problems.unreadableToneFiles.size() == 1) {
        paragraphs << QStringLiteral("Ve složce „%1“ chybí soubor tónu %2 nebo ho nelze přečíst. "
                                     "Vyšetření, zkouška ani kalibrace, které by tuto frekvenci přehrály, se nespustí.")
                          .arg(QDir::toNativeSeparators(catalogue.toneDirectory()),
                               quotedList(problems.unreadableToneFiles));
    } else if (!problems.unreadableToneFiles.isEmpty()) {
        paragraphs << QStringLiteral("Ve složce „%1“ chybějí soubory tónů %2 nebo je nelze přečíst. "
                                     "Vyšetření, zkouška ani kalibrace, které by tyto frekvence přehrály, se nespustí.")
                          .arg(QDir::toNativeSeparators(catalogue.toneDirectory()),
                               quotedList(problems.unreadableToneFiles));
    }

    // Every window reads its tables once, at start-up: a new calibration counts only after a restart.
    const QString untilCalibrated = QStringLiteral("dokud sluchátka nezkalibrujete a program znovu nespustíte.");
    const bool rightAbsent = isAbsent(problems.rightTableMissing, problems.rightTableFailure);
    const bool leftAbsent = isAbsent(problems.leftTableMissing, problems.leftTableFailure);
    // Where the files belong and what makes them: on a first start the folder is the station's,
    // and the examiner may never have seen it.
    const QString folder = quotedList({QDir::toNativeSeparators(problems.tableDirectory)});
    if (rightAbsent && leftAbsent) {
        paragraphs << QStringLiteral("Chybí kalibrační soubory %1 (pravé ucho) a %2 (levé ucho) ve složce %3. Vytvoří "
                                     "je kalibrace: nabídka „Kalibrace“, pak „Ulož do souboru“. "
                                     "Na žádném uchu se vyšetření ani zkouška nespustí, %4")
                          .arg(quotedList({CalibrationTables::rightFileName()}),
                               quotedList({CalibrationTables::leftFileName()}), folder, untilCalibrated);
    } else if (rightAbsent || leftAbsent) {
        paragraphs << QStringLiteral("Chybí kalibrační soubor %1 (%2) ve složce %3. Vytvoří ho kalibrace: nabídka "
                                     "„Kalibrace“, pak „Ulož do souboru“. Na tomto uchu se vyšetření ani zkouška "
                                     "nespustí, %4")
                          .arg(quotedList({rightAbsent ? CalibrationTables::rightFileName() : CalibrationTables::leftFileName()}),
                               rightAbsent ? QStringLiteral("pravé ucho") : QStringLiteral("levé ucho"), folder,
                               untilCalibrated);
    }
    const struct
    {
        bool unreadable;
        const FileFailure &failure;
        QString name;
        QString ear;
    } tables[] = {
        {problems.rightTableMissing && !rightAbsent, problems.rightTableFailure, CalibrationTables::rightFileName(),
         QStringLiteral("pravé ucho")},
        {problems.leftTableMissing && !leftAbsent, problems.leftTableFailure, CalibrationTables::leftFileName(),
         QStringLiteral("levé ucho")},
    };
    for (const auto &table : tables) {
        if (table.unreadable)
            paragraphs << QStringLiteral("Kalibrační soubor %1 (%2) nelze přečíst: %3. Na tomto uchu se vyšetření "
                                         "ani zkouška nespustí.")
                              .arg(quotedList({table.name}), table.ear, table.failure.czech());
    }
    const struct
    {
        int unset;
        QString fileName;
        QString ear;
    } incomplete[] = {{problems.rightUnsetEntries, CalibrationTables::rightFileName(), QStringLiteral("pravé ucho")},
                      {problems.leftUnsetEntries, CalibrationTables::leftFileName(), QStringLiteral("levé ucho")}};
    for (const auto &table : incomplete) {
        if (table.unset == 0)
            continue;
        const QString which = table.unset == 1 ? QStringLiteral("tuto položku") : QStringLiteral("některou z nich");
        paragraphs << QStringLiteral("V kalibračním souboru %1 (%2) %3 %4 z %5. Vyšetření ani "
                                     "zkouška, které by %6 přehrály, se nespustí, %7")
                          .arg(quotedList({table.fileName}), table.ear,
                               czechCountVerb(table.unset, QStringLiteral("chybí"), QStringLiteral("chybějí")),
                               czechEntryCount(table.unset))
                          .arg(kCalibrationEntryCount)
                          .arg(which, untilCalibrated);
    }
    return paragraphs.join(QLatin1Char('\n'));
}

QString describeMissingToneOutput(const OutputDeviceStatus &device, const ToneCatalogue &catalogue,
                                  const QString &tableDirectory, const QString &deviceFailure)
{
    ToneOutputProblems problems = findToneOutputProblems(device, catalogue, tableDirectory);
    if (problems.noSoundDevice)
        problems.soundDeviceFailure = deviceFailure;
    return describeToneOutputProblems(problems, catalogue);
}

QString checkSoundBeforeStart(SoundOutput &sound)
{
    switch (sound.state()) {
    case SoundOutput::State::Playing:
        return {};
    case SoundOutput::State::Opening:
        return QStringLiteral("Zvukový výstup se ještě otevírá. Zkuste to prosím za okamžik.");
    case SoundOutput::State::Missing:
        break;
    }
    // Every press is also a new attempt: a card just plugged in is found without waiting.
    sound.retry();
    const QString device = sound.outputName();
    if (device.isEmpty())
        return QStringLiteral("Není k dispozici žádný zvukový výstup, a tak nelze nic spustit: tóny by nezazněly. "
                              "Připojte zvukovou kartu se sluchátky; program ji najde sám a oznámí to.");
    return QStringLiteral("Zvukový výstup „%1“ nehraje, a tak nelze nic spustit: tóny by nezazněly. Program se ho "
                          "pokouší znovu otevřít a oznámí, až bude zvuk opět hrát. Zkontrolujte zvukovou kartu a "
                          "sluchátka, případně znovu spusťte zvukový server.")
        .arg(device);
}
