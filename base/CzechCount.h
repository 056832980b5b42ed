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

// The verb that agrees with such a count as its subject: "chybí 1 položka", "chybějí 2 položky",
// "chybí 5 položek" (from five on the verb stands in the neuter singular, as it does for one).
inline QString czechCountVerb(qint64 count, const QString &singular, const QString &plural)
{
    const qint64 magnitude = count < 0 ? -count : count;
    return magnitude >= 2 && magnitude <= 4 ? plural : singular;
}
