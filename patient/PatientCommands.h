#pragma once

#include "patient/PatientRecord.h"

#include <QString>

#include <functional>

// The commands of the "Pacient" menu and the exit decision, without a window: the flag that
// records changed patient data, the question before unsaved data is replaced, save, open and new.
// The window supplies the record and the dialogs through the seams below, so the whole flow is
// tested without widgets.
class PatientCommands
{
public:
    enum class Answer { Yes, No, Cancel };

    struct Seams
    {
        // A question with the buttons "Ano", "Ne" and "Zrušit"; closing the box is Cancel.
        std::function<Answer(const QString &title, const QString &text)> ask;
        // A message the examiner must read.
        std::function<void(const QString &title, const QString &text)> tell;
        // File dialogs; an empty path is a cancelled dialog.
        std::function<QString(const QString &filter)> chooseSaveFile;
        std::function<QString(const QString &filter)> chooseOpenFile;
        // The record as the window holds it now.
        std::function<PatientRecord()> currentRecord;
        // Replace the record in the window: a new, empty one ("Nový"), or one read from a file.
        std::function<void()> clearRecord;
        std::function<void(const PatientRecord &)> showRecord;
    };

    // What other windows keep of the record (the manual points of the audiogram, the Fowler
    // pairs): collected into the record that is saved, shown after an opened record, cleared
    // after "Nový". Each may be empty.
    struct RecordParts
    {
        std::function<void(PatientRecord &)> collect;
        std::function<void(const PatientRecord &)> show;
        std::function<void()> clear;
    };

    static QString warningTitle() { return QStringLiteral("Varování"); }
    static QString noticeTitle() { return QStringLiteral("Tonvera"); }
    static QString saveQuestion() { return QStringLiteral("Chcete uložit stávající data?"); }
    static QString saveFilter() { return QStringLiteral("Textové soubory (*.txt)"); }
    static QString openFilter() { return QStringLiteral("Textové soubory -  (*.txt);;Vše (*)"); }

    // The register of patients beside the files (each may be empty). mayOpen is asked after a
    // record was read and before it replaces the one shown (false: nothing is opened); maySave
    // before a save is written (false: refused, the hook has told why); saved after the file was
    // written, with its path; replaced after the record shown was replaced by an opened or a new
    // (empty) one.
    struct RegisterHooks
    {
        std::function<bool(const PatientRecord &)> mayOpen;
        std::function<bool(const PatientRecord &)> maySave;
        std::function<void(const PatientRecord &, const QString &path)> saved;
        std::function<void(const PatientRecord &)> replaced;
    };

    explicit PatientCommands(Seams seams) : m_seams(std::move(seams)) {}
    void setRecordParts(RecordParts parts) { m_parts = std::move(parts); }
    void setRegisterHooks(RegisterHooks hooks) { m_hooks = std::move(hooks); }

    // The whole record as it would be saved.
    PatientRecord record() const;

    // DataChangedFlag: set by every change of the record's content (an edit, a started test, a
    // result written into the results area) and never cleared, not even by a save.
    void markChanged() { m_dataChanged = true; }
    bool dataChanged() const { return m_dataChanged; }

    // "Ulož": returns whether the record was written. A failure is told in Czech. A file chosen
    // that exists and is not this record's own (the one it was opened from or last saved to) is
    // another patient's: it is replaced only when the examiner says so.
    bool save();
    // "Otevřít": the question when the data changed, then the open dialog. A file that cannot be
    // read is told and changes nothing.
    void open();
    // Opens a record that does not come through the open dialog (an examination from the
    // register) as "Otevřít" opens a file: the question when the data changed, then the record.
    // path is the file the record is saved in, empty when there is none: then "Ulož" asks for a
    // file as for a new record. Returns whether the record was opened.
    bool openRecord(const PatientRecord &record, const QString &path);
    // The file this record was opened from or last saved to; empty for a new one.
    const QString &recordFile() const { return m_recordFile; }
    // "Nový": the question when the data changed, then an empty record.
    void startNew();
    // Whether the program may end: asks when the data changed; "Ano" closes only when the save
    // succeeded, "Ne" closes, "Zrušit" stays.
    bool mayExit();

    static QString replaceQuestion(const QString &path);
    // Told after opening a file of the older form, which holds the left ear only.
    static QString noRightEarNotice(const QString &path);

private:
    // The question before the record is replaced: true to go on. "Ano" saves and stops there;
    // the examiner chooses the command again.
    bool mayReplaceRecord();
    // Shows a record that was read, when the register lets it be opened.
    bool showOpened(const PatientRecord &record, const QString &path);

    Seams m_seams;
    RecordParts m_parts;
    RegisterHooks m_hooks;
    bool m_dataChanged = false;
    QString m_recordFile; // the file this record was opened from or last saved to; empty for a new one
};
