#include "app/ResponseKeyFilter.h"

#include "base/AnswerKey.h"

#include <QKeyEvent>
#include <QPushButton>

ResponseKeyFilter::ResponseKeyFilter(std::function<void()> respond, std::function<bool()> running, QObject *parent)
    : QObject(parent), m_respond(std::move(respond)), m_running(std::move(running))
{
}

void ResponseKeyFilter::watch(QPushButton *button, bool clickAnswers)
{
    if (clickAnswers)
        m_alwaysAnswering = button;
    button->installEventFilter(this);
}

bool ResponseKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool space = key->key() == Qt::Key_Space || key->key() == Qt::Key_Select;
    if (event->type() == QEvent::KeyPress) {
        if (space && !key->isAutoRepeat() && (button == m_alwaysAnswering || m_running()))
            m_answeredBySpace = button;
        if (isAnswerKey(*key))
            m_respond();
        return false;
    }
    if (space && !key->isAutoRepeat()
        && (button == m_answeredBySpace || button == m_alwaysAnswering || m_running())) {
        m_answeredBySpace = nullptr;
        button->setDown(false);
        return true;
    }
    return false;
}
