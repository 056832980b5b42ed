/*
 * Turns command-line arguments into a list of patient file paths. A plain path is taken as it
 * stands, and a folder is walked with its subfolders, keeping only files that pass a four-byte
 * signature check. Each taken path is keyed by fileIdentity, so one whose identity was already
 * taken from an earlier argument or folder is dropped. Counts per folder become Czech notes.
 */
#include "export/PatientSources.h"

#include "base/FileIdentity.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The signature of the component-stream form in which a patient file's first record is written.
constexpr char kSignature[] = "TPF0";

} // namespace

// A file shorter than four bytes reads fewer bytes and fails the comparison.
bool PatientSources::looksLikePatientFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return file.read(4) == kSignature;
}

bool PatientSources::isPatientFile(const QString &path)
{
    QFile file(path);
    // Unlike looksLikePatientFile, a file that cannot be opened counts here as not a patient file.
    return file.open(QIODevice::ReadOnly) && file.read(4) == kSignature;
}

PatientSources::Found PatientSources::find(const QStringList &arguments)
{
    Found found;
    QSet<QString> seen;
    auto take = [&](const QString &path) {
        if (!seen.contains(fileIdentity(path))) {
            seen.insert(fileIdentity(path));
            found.files.append(path);
        }
    };

    for (const QString &argument : arguments) {
        if (!QFileInfo(argument).isDir()) {
            take(argument);
            continue;
        }
        QStringList inFolder;
        QDirIterator it(argument, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            inFolder.append(it.next());
        // Sorting makes each folder's order independent of the order in which the directory is
        // iterated.
        std::sort(inFolder.begin(), inFolder.end());

        int patientFiles = 0;
        int others = 0;
        for (const QString &path : inFolder) {
            if (looksLikePatientFile(path)) {
                // The count includes files dropped as repeats, so a folder whose files were all
                // taken before still gets no "none found" note.
                take(path);
                ++patientFiles;
            } else {
                ++others;
            }
        }
        const QString folder = QDir::toNativeSeparators(argument);
        // The two notes are independent: a folder holding only other files gets both, and an empty
        // folder gets only the first.
        if (patientFiles == 0)
            found.notes.append(QStringLiteral("Ve složce „%1“ není žádný soubor pacienta.").arg(folder));
        if (others > 0)
            found.notes.append(QStringLiteral("Ve složce „%1“ přeskočeno souborů, které nejsou soubory pacienta: %2.")
                                   .arg(folder)
                                   .arg(others));
    }
    return found;
}
