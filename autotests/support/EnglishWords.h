#pragma once

#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

// The words of a message, outside the names it quotes („…“), that belong to the system's or
// Qt's English error texts: what a message shows when it passes on errorString() or strerror().
inline QStringList englishWordsIn(const QString &message)
{
    static const QStringList english = [] {
        QStringList words{QStringLiteral("Filename"), QStringLiteral("refers"), QStringLiteral("Existing"),
                          QStringLiteral("writable"), QStringLiteral("Unknown"), QStringLiteral("error")};
        for (int code : {ENOSPC, EFBIG, EACCES, EPERM, EROFS, ENOENT, EISDIR, ENOTDIR, EIO})
            words << QString::fromLocal8Bit(std::strerror(code))
                         .split(QRegularExpression(QStringLiteral("[^A-Za-z]+")), Qt::SkipEmptyParts);
        return words;
    }();
    QString outside = message;
    outside.remove(QRegularExpression(QStringLiteral("„[^“]*“")));
    QStringList found;
    for (const QString &word : outside.split(QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts))
        if (word.size() >= 3 && english.contains(word, Qt::CaseInsensitive))
            found << word;
    return found;
}
