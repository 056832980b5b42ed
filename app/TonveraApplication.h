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

    // Shows an error in a message box ("Chyba"); an empty text for an exception of unknown kind.
    static void showError(const QString &message);
    // Tests put their own presenter in place of the message box, so nothing blocks.
    static void setErrorPresenter(std::function<void(const QString &)> presenter);
};
