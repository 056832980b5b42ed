#pragma once

#include <QKeyEvent>

// Whether a key press is a patient's answer. Only a fresh press of a key that gives a character
// counts: keys that move the focus or confirm and cancel (Tab, Return, Enter, Escape) are the
// examiner's, and a held key's repeats are not new answers.
inline bool isAnswerKey(const QKeyEvent &event)
{
    if (event.isAutoRepeat() || event.text().isEmpty())
        return false;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return false;
    default:
        return true;
    }
}
