#pragma once

#include <QApplication>

#include <functional>

// The application object. Its notify() is the program's general error handler: an exception
// escaping an event handler (a conversion error, a failing file or printer operation) ends that
// handler, is shown in a message box, and the program goes on.
class TonveraApplication final : public QApplication
{
    Q_OBJECT
public:
    TonveraApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Qt's own texts (message-box buttons, file and print dialogs) in Czech like the rest of the
    // interface, whatever language the system is set to; dates and numbers keep the system's
    // locale. Loads "qtbase_cs" from the folder; without it the program runs on with Qt's English
    // texts and this returns false. The constructor loads it from Qt's translations folder.
    static bool installQtTranslations(const QString &directory);

    // Shows an error in a message box ("Chyba"); an empty text for an exception of unknown kind.
    static void showError(const QString &message);
    // Tests put their own presenter in place of the message box, so nothing blocks.
    static void setErrorPresenter(std::function<void(const QString &)> presenter);
};
