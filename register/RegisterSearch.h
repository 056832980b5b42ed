#pragma once

#include <QString>
#include <QVariantList>

// The patient query of a search, as PatientRegister::find runs it: kept apart so that the
// benchmark runs the very same statement on an unindexed copy of the table.
//
// What the examiner typed decides the kind: a day ("17.12.2026", "2026-12-17"), a birth number's
// beginning (digits, with or without the slash), or the beginning of a surname and/or a given
// name, folded (diacritics and case ignored). Each kind is a range over an index that also gives
// the order, so the database stops after `limit` rows however many patients match: surname
// matches come first (by surname, given name), then patients matched by the given name alone.
// The statement's columns: id, patient_key, name, birth_number, part, first_key, second_key;
// rows are ordered by part, first_key, second_key, id.
struct RegisterSearch
{
    QString sql; // empty: nothing to search for
    QVariantList values;

    static RegisterSearch build(const QString &text, int limit, const QString &patientsTable = QStringLiteral("patients"),
                                const QString &examinationsTable = QStringLiteral("examinations"));
    // The smallest text above every text that begins with `prefix`, in code-point order (the
    // byte order of UTF-8, and so of the "C" collation and of SQLite's).
    static QString prefixEnd(const QString &prefix);
};
