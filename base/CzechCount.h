#pragma once

#include <QString>

// A count with its words in the Czech plural form the number takes: "1 bajt", "2 bajty",
// "5 bajtů"; 0 and 22 take the third form as 5 does ("0 bajtů", "22 bajtů").
inline QString czechCount(qint64 count, const QString &one, const QString &twoToFour, const QString &others)
{
    const qint64 magnitude = count < 0 ? -count : count;
    const QString &words = magnitude == 1 ? one : (magnitude >= 2 && magnitude <= 4 ? twoToFour : others);
    return QStringLiteral("%1 %2").arg(count).arg(words);
}
