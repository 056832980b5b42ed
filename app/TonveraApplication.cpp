/*
 * Sets up the Qt application object: its name, Czech texts for Qt's own dialogs, non-native
 * dialogs, and an error handler around event delivery. The Czech texts come in two layers. The
 * qtbase_cs catalogue loads first, and only once it loads is a small built-in translator added on
 * top of it. Exceptions caught in notify go to showError, which uses a presenter given through
 * setErrorPresenter when one is set, and a critical message box otherwise.
 */
#include "app/TonveraApplication.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstring>
#include <exception>

namespace {
// Texts of Qt's own dialogs that its Czech catalogue leaves in English: the print dialog's
// two-sided printing and page-range tooltip, and the file dialog's type column.
class MissingQtTranslations final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // A plain QTranslator with no catalogue loaded counts as empty. This one keeps its texts in
    // code, so it reports itself non-empty.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        struct Entry
        {
            const char *context;
            const char *source;
            const char *czech;
        };
        static const Entry entries[] = {
            {"QPrintSettingsOutput", "Double Sided Printing", "Oboustranný tisk"},
            {"QPrintSettingsOutput", "Off", "Vypnuto"},
            {"QPrintSettingsOutput", "Long side binding", "Vazba na delší straně"},
            {"QPrintSettingsOutput", "Short side binding", "Vazba na kratší straně"},
            {"QPrintSettingsOutput", "Pages", "Strany"},
            {"QPrintSettingsOutput",
             "Specify pages or ranges separated by commas. Ranges are specified by two numbers separated by a "
             "hyphen. E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
             "Zadejte strany nebo rozsahy oddělené čárkami. Rozsah tvoří dvě čísla spojená pomlčkou, "
             "např. 3,5-7,9 vytiskne strany 3, 5, 6, 7 a 9."},
            {"QAbstractFileIconProvider", "Folder", "Složka"},
            {"QAbstractFileIconProvider", "Drive", "Jednotka"},
        };
        // An empty result means "no translation here", so Qt goes on to the other translators or
        // keeps the English source.
        if (!context || !sourceText)
            return {};
        for (const Entry &entry : entries) {
            if (std::strcmp(context, entry.context) == 0 && std::strcmp(sourceText, entry.source) == 0)
                return QString::fromUtf8(entry.czech);
        }
        return {};
    }
};
} // namespace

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
        // The load failed, so the built-in translator is never installed either.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    // Qt searches translators from the last installed to the first, so this one is asked before
    // the catalogue. It answers only its own few texts.
    QCoreApplication::installTranslator(new MissingQtTranslations(qApp));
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
    // After an exception the event counts as not handled.
    return false;
}

namespace {
std::function<void(const QString &)> &errorPresenter()
{
    // Created on first use and shared by every caller. It stays empty until setErrorPresenter
    // fills it.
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
