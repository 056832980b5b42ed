#include "app/TonveraApplication.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

TonveraApplication::TonveraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tonvera"));

    installQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // A native file dialog speaks the desktop's language, not the program's.
    setAttribute(Qt::AA_DontUseNativeDialogs);
}

bool TonveraApplication::installQtTranslations(const QString &directory)
{
    auto *translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_cs"), directory)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool TonveraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        // Our own messages are UTF-8 source text on every platform, not the local code page.
        showError(QString::fromUtf8(error.what()));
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
