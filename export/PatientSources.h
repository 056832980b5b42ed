#pragma once

#include <QString>
#include <QStringList>

// The patient files that command-line arguments name. A file is taken as given, whatever it
// holds, so that the reader can say what is wrong with it. A folder is searched with its
// subfolders for files that begin as every patient file does; other files there (an earlier
// export, a note) are passed over and counted, not reported as damaged patient files. Patient
// files may have any name, so the search goes by content, not by extension.
class PatientSources
{
public:
    struct Found
    {
        QStringList files; // in the order of the arguments, each folder's files sorted; no repeats
        QStringList notes; // Czech sentences about the folders
    };

    static Found find(const QStringList &arguments);

    // Whether a file begins as a patient file does. A file that cannot be read is given the
    // benefit of the doubt, so that the reader reports it.
    static bool looksLikePatientFile(const QString &path);
    // Whether a file can be read and begins as a patient file does: one that an export must
    // never replace.
    static bool isPatientFile(const QString &path);
};
