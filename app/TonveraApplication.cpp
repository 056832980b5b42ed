#include "app/TonveraApplication.h"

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

namespace {
std::function<void(const QString &)> &errorPresenter()
{
    static std::function<void(const QString &)> presenter;
    return presenter;
}
} // namespace

void TonveraApplication::setErrorPresenter(std::function<void(const QString &)> presenter)
{
    errorPresenter() = std::move(presenter);
}

void TonveraApplication::showError(const QString &message)
{
    if (errorPresenter())
        errorPresenter()(message);
    else
        QMessageBox::critical(activeWindow(), QStringLiteral("Chyba"), message);
}
