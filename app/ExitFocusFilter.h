#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Leaving "Konec" (Button7) for another control of its window, with the keyboard or the mouse,
// runs the exit flow as its click does. A message box or another window taking the activation is
// not leaving it, or the question would ask itself again while it is shown.
class ExitFocusFilter final : public QObject
{
public:
    // leave runs from the event loop, once the focus has moved.
    ExitFocusFilter(QWidget *exitButton, std::function<void()> leave);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_exitButton;
    std::function<void()> m_leave;
};
