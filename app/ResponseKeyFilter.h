#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QPushButton;

// The patient's answer by key on the buttons of the automatic test ("Test", "Slyším"): only a
// fresh press of a character key answers, and the key still reaches the button, so Tab moves the
// focus on. The space bar also clicks a focused button when it is released; on "Slyším", and on
// "Test" while a run goes, that click would answer a second time, possibly in the next trial, so
// the release is taken here - the release of a press that answered, even when the run has ended
// before the key came up (held past the last trial, it would otherwise start a new run).
class ResponseKeyFilter final : public QObject
{
public:
    ResponseKeyFilter(std::function<void()> respond, std::function<bool()> running, QObject *parent);

    // clickAnswers: the button's own click is an answer at any time ("Slyším"); otherwise only
    // while a run goes ("Test", which starts a run when none goes).
    void watch(QPushButton *button, bool clickAnswers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_respond;
    std::function<bool()> m_running;
    QPushButton *m_alwaysAnswering = nullptr;
    QPointer<QPushButton> m_answeredBySpace; // its space bar went down as an answer, not yet up
};
