#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

// The controls of a window that the keyboard reaches but an assistive tool cannot name (no text
// of their own and no accessible name), by object name.
inline QStringList unnamedControls(const QWidget &window)
{
    QStringList unnamed;
    for (QWidget *control : window.findChildren<QWidget *>()) {
        if (control->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << control->objectName();
    }
    return unnamed;
}
