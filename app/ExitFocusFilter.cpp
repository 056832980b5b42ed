#include "app/ExitFocusFilter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QTimer>
#include <QWidget>

ExitFocusFilter::ExitFocusFilter(QWidget *exitButton, std::function<void()> leave)
    : QObject(exitButton), m_exitButton(exitButton), m_leave(std::move(leave))
{
    exitButton->installEventFilter(this);
}

bool ExitFocusFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_exitButton && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        QWidget *next = QApplication::focusWidget();
        const bool movedWithinWindow = next && next != m_exitButton && m_exitButton->window()->isAncestorOf(next);
        if (movedWithinWindow && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                                  || reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason))
            QTimer::singleShot(0, this, m_leave);
    }
    return QObject::eventFilter(watched, event);
}
