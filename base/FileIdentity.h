#pragma once

#include <QFileInfo>
#include <QString>

// What tells two names of one file apart from two files: the canonical path where the file
// exists, the absolute path where it does not yet.
inline QString fileIdentity(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}
