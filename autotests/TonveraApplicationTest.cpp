#include "app/TonveraApplication.h"

#include "app/MainWindow.h"
#include "autotests/support/FormFixture.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/VirtualClock.h"
#include "autotests/support/TestTones.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The test executables run under the C locale (support/TestMain.cpp): an English system.
TEST(QtTranslations, ExitQuestionAnswersInCzechOnAnEnglishSystem)
{
    ASSERT_EQ(QLocale::system().language(), QLocale::C);
    QTemporaryDir dir;
    VirtualClock clock;
    RecordingSoundOutput sound(&clock);
    MainWindow form(sound, clock, testToneCatalogue(), dir.path());
    form.show();
    findControl<QLineEdit>(form, "Edit1")->setText(QStringLiteral("Nová, Pacientka")); // unsaved data: leaving asks

    QString question;
    QStringList buttons;
    // Answered from inside the question's own event loop; "Zrušit" keeps the program open.
    QTimer::singleShot(0, &form, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        question = box->text();
        for (QAbstractButton *button : box->buttons())
            buttons << button->text().remove(QLatin1Char('&')); // the mnemonic marker is not shown
        box->reject();
    });
    form.leave();

    EXPECT_EQ(question.toStdString(), "Chcete uložit stávající data?");
    buttons.sort();
    EXPECT_EQ(buttons.join(QLatin1Char(' ')).toStdString(), "Ano Ne Zrušit");
    EXPECT_TRUE(form.isVisible());
    // The interface language is not the locale: numbers and dates stay as the system has them.
    EXPECT_EQ(QLocale().name().toStdString(), QLocale::system().name().toStdString());
    EXPECT_EQ(QLocale().toString(1234.5).toStdString(), "1,234.5");
}

// Every text a dialog shows: titles, labels, buttons, group titles, tooltips, list rows and
// column headers.
QStringList textsOf(const QWidget &dialog)
{
    QStringList texts{dialog.windowTitle()};
    for (const QWidget *child : dialog.findChildren<QWidget *>()) {
        texts << child->toolTip();
        if (auto *button = qobject_cast<const QAbstractButton *>(child))
            texts << button->text().remove(QLatin1Char('&'));
        if (auto *label = qobject_cast<const QLabel *>(child))
            texts << label->text().remove(QLatin1Char('&'));
        if (auto *group = qobject_cast<const QGroupBox *>(child))
            texts << group->title();
        if (auto *combo = qobject_cast<const QComboBox *>(child))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        if (auto *view = qobject_cast<const QAbstractItemView *>(child); view && view->model()) {
            const QAbstractItemModel *model = view->model();
            for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                texts << model->headerData(column, Qt::Horizontal).toString();
                for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                    texts << model->index(row, column, view->rootIndex()).data().toString();
            }
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The dialogs the examiner saves, opens and prints with, as Qt builds them, on an English system.
TEST(QtTranslations, FileAndPrintDialogsSpeakCzech)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pacienti")));
    QStringList texts;
    for (const QFileDialog::AcceptMode mode : {QFileDialog::AcceptSave, QFileDialog::AcceptOpen}) {
        QFileDialog dialog(nullptr, QString(), dir.path(), QStringLiteral("Soubory pacienta (*.txt)"));
        dialog.setAcceptMode(mode);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        // The folder's rows come from a worker thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return textsOf(dialog).contains(QStringLiteral("pacienti")); }));
        texts << textsOf(dialog);
    }
    QPrinter printer;
    QPrintDialog print(&printer);
    print.show();
    texts << textsOf(print);

    for (const char *czech : {"Uložit jako", "Název souboru:", "Otevřít", "Složka", "Tisk", "Oboustranný tisk", "Zrušit"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(czech))) << czech;
    for (const char *english : {"Save As", "File name:", "Open", "Folder", "Print", "Double Sided Printing", "Off",
                                "Long side binding", "Pages", "Cancel", "Name", "Size", "Type"})
        EXPECT_FALSE(texts.contains(QLatin1String(english))) << english;
}

TEST(QtTranslations, MissingTranslationFileLeavesTheProgramRunning)
{
    QTemporaryDir empty;
    EXPECT_FALSE(TonveraApplication::installQtTranslations(empty.path()));
    // What was loaded at start-up stays in force.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Zrušit");
}

} // namespace
