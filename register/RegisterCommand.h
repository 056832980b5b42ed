#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The command line of tonvera-register, the administrator's tool for the register:
//   import FOLDER…            enters existing patient files (importing twice adds nothing)
//   find TEXT                 lists the patients found and their examinations
//   export --fhir OUT [--od DATUM] [--do DATUM]   a FHIR Bundle of the examinations of a period
//   check                     whether the register is reachable, its schema, the queue
// `--database` names the register for this call (a SQLite file or a PostgreSQL connection
// string); without it, the station's setting. Exit statuses as tonvera-export's.
class RegisterCommand
{
public:
    enum ExitStatus {
        kDone = 0,
        kSomeSkipped = 1, // import: files that could not be read were named and skipped
        kNothingDone = 2, // a wrong command line, the register unreachable, nothing to import or write
    };

    // `arguments` without the program's name. Results go to `out`; notes, errors and summaries
    // to `err`. `queuePath` empty: the station's queue.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const QDateTime &now = QDateTime::currentDateTime(), const QString &queuePath = {});

    static QString helpText();
};
