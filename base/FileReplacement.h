#pragma once

#include "base/FileFailure.h"

#include <QByteArray>
#include <QString>

// Writes a whole file through a temporary file that is renamed into place, so a failed or
// interrupted write leaves the previous file whole. Used by every file the program saves: a
// clinic's calibration tables and patient files must never be left half-written.
class FileReplacement
{
public:
    enum class Outcome { Written, CannotCreate, WriteFailed, CannotReplace };

    struct Result
    {
        Outcome outcome = Outcome::Written;
        FileFailure failure; // why, for a message
        bool ok() const { return outcome == Outcome::Written; }
    };

    static Result write(const QString &path, const QByteArray &bytes);
};
