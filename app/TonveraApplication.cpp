#include "TonveraApplication.h"

#include <QMessageBox>

#include <exception>

TonveraApplication::TonveraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tonvera"));
}

bool TonveraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QString());
    }
    return false;
}

void TonveraApplication::showError(const QString &message)
{
    QMessageBox::critical(activeWindow(), QStringLiteral("Chyba"), message);
}
