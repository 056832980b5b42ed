// tonvera-export: the patient files' results as a FHIR R4 Bundle or a CSV table.
#include "export/ExportCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return ExportCommand::run(arguments, out, err);
}
