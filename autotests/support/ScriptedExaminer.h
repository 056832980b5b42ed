#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class MainWindow;
class RegisterSession;

// Lets a test drive the real program where no examiner can (several stations started on one
// machine, under the offscreen platform): the test program tonvera-scripted is the program with
// this examiner attached, which takes the examiner's actions as lines on its standard input and
// writes what it asks and tells as lines on its standard output; nothing else changes. It is
// built with the tests only and never installed. Actions:
//   name TEXT | birth TEXT | diagnosis TEXT     type into "Příjmení, Jméno", "Rodné číslo", "Diagnóza"
//   open PATH | save PATH | new | quit           "Otevřít", "Ulož", "Nový", "Konec"
// A question ("ask<TAB>title<TAB>text") takes the next line as its answer: yes, no, cancel, or
// readonly ("Otevřít jen pro čtení"). Output lines: "ready", "ask…", "tell…", "done ACTION",
// and "recorded N" when the register has dealt with a save (N: 0 added, 1 unchanged, 2 queued).
class ScriptedExaminer final : public QObject
{
    Q_OBJECT
public:
    ScriptedExaminer(MainWindow &mainWindow, RegisterSession &session);

private:
    // The lines read, shared with the reading thread, which may outlive the examiner.
    struct Inbox
    {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<QString> lines;
        bool ended = false;
    };

    void act();
    std::optional<QString> nextLine(int timeoutMs);
    QString answer(const QString &title, const QString &text);
    static void write(const QString &line);

    MainWindow &m_mainWindow;
    std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
    QString m_chosenFile;
};
