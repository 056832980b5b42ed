#include "autotests/support/ScriptedExaminer.h"

#include "app/MainWindow.h"
#include "register/RegisterRecorder.h"
#include "registerwindows/RegisterSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

ScriptedExaminer::ScriptedExaminer(MainWindow &mainWindow, RegisterSession &session)
    : QObject(&mainWindow), m_mainWindow(mainWindow)
{
    mainWindow.setAskFunction([this](const QString &title, const QString &text) {
        const QString reply = answer(title, text);
        return reply == QLatin1String("yes") ? QMessageBox::Yes
               : reply == QLatin1String("no") ? QMessageBox::No
                                               : QMessageBox::Cancel;
    });
    mainWindow.setTellFunction([](const QString &title, const QString &text) {
        write(QStringLiteral("tell\t%1\t%2").arg(title, oneLine(text)));
    });
    const auto chosen = [this](const QString &) { return m_chosenFile; };
    mainWindow.setSaveFileFunction(chosen);
    mainWindow.setOpenFileFunction(chosen);
    session.setReadOnlyQuestion([this](const QString &text) {
        return answer(RegisterSession::title(), text) == QLatin1String("readonly");
    });
    session.setTellFunction([](const QString &title, const QString &text) {
        write(QStringLiteral("tell\t%1\t%2").arg(title, oneLine(text)));
    });
    connect(&session.recorder(), &RegisterRecorder::recorded, this, [](PatientRegister::Outcome outcome) {
        write(QStringLiteral("recorded %1").arg(int(outcome)));
    });
    // Standard input blocks: read on a thread of its own, which ends with the process.
    std::thread([inbox = m_inbox, examiner = QPointer<ScriptedExaminer>(this)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                const std::lock_guard lock(inbox->mutex);
                inbox->lines.push_back(QString::fromStdString(line));
            }
            inbox->arrived.notify_all();
            // The pointer is looked at on the user-interface thread only.
            QMetaObject::invokeMethod(qApp, [examiner] {
                if (examiner)
                    examiner->act();
            }, Qt::QueuedConnection);
        }
        const std::lock_guard lock(inbox->mutex);
        inbox->ended = true;
        inbox->arrived.notify_all();
    }).detach();
    QTimer::singleShot(0, this, [] { write(QStringLiteral("ready")); });
}

void ScriptedExaminer::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<QString> ScriptedExaminer::nextLine(int timeoutMs)
{
    Inbox &inbox = *m_inbox;
    std::unique_lock lock(inbox.mutex);
    if (!inbox.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&inbox] { return !inbox.lines.empty() || inbox.ended; })
        || inbox.lines.empty())
        return std::nullopt;
    QString line = inbox.lines.front();
    inbox.lines.pop_front();
    return line;
}

QString ScriptedExaminer::answer(const QString &title, const QString &text)
{
    write(QStringLiteral("ask\t%1\t%2").arg(title, oneLine(text)));
    // The question holds the window as a message box would; no answer in time is "Zrušit".
    return nextLine(60000).value_or(QStringLiteral("cancel")).trimmed();
}

void ScriptedExaminer::act()
{
    const std::optional<QString> line = nextLine(0);
    if (!line)
        return; // taken as the answer to a question
    const QString action = line->section(QLatin1Char(' '), 0, 0);
    const QString argument = line->section(QLatin1Char(' '), 1);
    if (action == QLatin1String("name")) {
        m_mainWindow.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(argument);
    } else if (action == QLatin1String("birth")) {
        m_mainWindow.findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(argument);
    } else if (action == QLatin1String("diagnosis")) {
        m_mainWindow.findChild<QTextEdit *>(QStringLiteral("RichEdit1"))->setPlainText(argument);
    } else if (action == QLatin1String("open")) {
        m_chosenFile = argument;
        m_mainWindow.open();
    } else if (action == QLatin1String("save")) {
        m_chosenFile = argument;
        m_mainWindow.save();
    } else if (action == QLatin1String("new")) {
        m_mainWindow.newPatient();
    } else if (action == QLatin1String("quit")) {
        write(QStringLiteral("done quit"));
        m_mainWindow.leave();
        return;
    } else {
        write(QStringLiteral("unknown\t%1").arg(*line));
        return;
    }
    write(QStringLiteral("done %1").arg(action));
}
