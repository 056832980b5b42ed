#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The command line of tonvera-export: reads the patient files and folders it is given and writes
// one FHIR Bundle or one CSV table of them. A file that cannot be read is named with the reason
// and skipped; the rest are exported. The output is written whole through a temporary file, and
// not at all when no patient file could be read.
class ExportCommand
{
public:
    enum ExitStatus {
        kAllExported = 0,
        kSomeSkipped = 1,    // the output holds the files that could be read
        kNothingWritten = 2, // a wrong command line, no readable patient file or a failed write
    };

    // `arguments` without the program's name. The help goes to `out`; notes, errors and the
    // closing summary go to `err`. `now` stamps a FHIR Bundle.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const QDateTime &now = QDateTime::currentDateTime());

    static QString helpText();
};
