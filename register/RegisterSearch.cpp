#include "register/RegisterSearch.h"

#include "register/PatientRegister.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace {

QString dayStart(const QDate &day)
{
    return day.startOfDay().toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QString RegisterSearch::prefixEnd(const QString &prefix)
{
    QString end = prefix;
    while (!end.isEmpty()) {
        const QChar last = end.back();
        if (last.unicode() < 0xFFFF && !last.isSurrogate()) {
            end.back() = QChar(char16_t(last.unicode() + 1));
            return end;
        }
        end.chop(1);
    }
    return QString(QChar(char16_t(0xFFFF)));
}

RegisterSearch RegisterSearch::build(const QString &text, int limit, const QString &patients,
                                     const QString &examinations)
{
    RegisterSearch search;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || limit <= 0)
        return search;
    const QString columns = QStringLiteral("SELECT id, patient_key, name, birth_number, %1 AS part, %2 AS first_key, "
                                           "%3 AS second_key FROM %4 ");
    const QString limitText = QString::number(limit);

    QDate day = QDate::fromString(trimmed, QStringLiteral("d.M.yyyy"));
    if (!day.isValid())
        day = QDate::fromString(trimmed, Qt::ISODate);
    QString digits = trimmed;
    digits.remove(QLatin1Char('/')).remove(QLatin1Char(' '));
    const bool allDigits =
        !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });

    if (day.isValid()) {
        // The examination's day as the station counts days.
        search.sql = columns.arg(QStringLiteral("0"), QStringLiteral("surname_folded"), QStringLiteral("given_folded"),
                                 patients) +
                     QStringLiteral("WHERE id IN (SELECT patient_id FROM %1 WHERE taken_at >= ? AND taken_at < ?) "
                                    "ORDER BY surname_folded, given_folded, id LIMIT %2")
                         .arg(examinations, limitText);
        search.values = {dayStart(day), dayStart(day.addDays(1))};
    } else if (allDigits) {
        search.sql = columns.arg(QStringLiteral("0"), QStringLiteral("birth_digits"), QStringLiteral("''"), patients) +
                     QStringLiteral("WHERE birth_digits >= ? AND birth_digits < ? ORDER BY birth_digits, id LIMIT %1")
                         .arg(limitText);
        search.values = {digits, prefixEnd(digits)};
    } else {
        const QString folded = PatientRegister::fold(trimmed);
        qsizetype split = folded.indexOf(QLatin1Char(','));
        if (split < 0)
            split = folded.indexOf(QLatin1Char(' '));
        const QString first = split < 0 ? folded : folded.left(split).trimmed();
        const QString second = split < 0 ? QString() : folded.mid(split + 1).trimmed();
        if (!second.isEmpty() || first.isEmpty()) {
            // "novák, ji": both parts of the name.
            search.sql = columns.arg(QStringLiteral("0"), QStringLiteral("surname_folded"),
                                     QStringLiteral("given_folded"), patients) +
                         QStringLiteral("WHERE surname_folded >= ? AND surname_folded < ? AND given_folded >= ? AND "
                                        "given_folded < ? ORDER BY surname_folded, given_folded, id LIMIT %1")
                             .arg(limitText);
            search.values = {first, prefixEnd(first), second, prefixEnd(second)};
        } else {
            // Each part runs along its own index and stops at the limit.
            search.sql =
                QStringLiteral("SELECT * FROM (") +
                columns.arg(QStringLiteral("0"), QStringLiteral("surname_folded"), QStringLiteral("given_folded"),
                            patients) +
                QStringLiteral("WHERE surname_folded >= ? AND surname_folded < ? ORDER BY surname_folded, "
                               "given_folded, id LIMIT %1) AS by_surname UNION ALL SELECT * FROM (")
                    .arg(limitText) +
                columns.arg(QStringLiteral("1"), QStringLiteral("given_folded"), QStringLiteral("surname_folded"),
                            patients) +
                QStringLiteral("WHERE given_folded >= ? AND given_folded < ? AND NOT (surname_folded >= ? AND "
                               "surname_folded < ?) ORDER BY given_folded, surname_folded, id LIMIT %1) AS by_given")
                    .arg(limitText);
            search.values = {first, prefixEnd(first), first, prefixEnd(first), first, prefixEnd(first)};
        }
    }
    return search;
}
