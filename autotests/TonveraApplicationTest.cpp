#include "app/TonveraApplication.h"

#include "app/TForm1.h"
#include "autotests/support/RecordingSoundOutput.h"
#include "autotests/support/VirtualClock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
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
    TForm1 form(sound, clock, ToneCatalogue(QStringLiteral("tones")), dir.path());
    form.show();
    form.Edit1->setText(QStringLiteral("Nová, Pacientka")); // unsaved data: leaving asks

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
    form.Button7Click();

    EXPECT_EQ(question.toStdString(), "Chcete uložit stávající data?");
    buttons.sort();
    EXPECT_EQ(buttons.join(QLatin1Char(' ')).toStdString(), "Ano Ne Zrušit");
    EXPECT_TRUE(form.isVisible());
    // The interface language is not the locale: numbers and dates stay as the system has them.
    EXPECT_EQ(QLocale().name().toStdString(), QLocale::system().name().toStdString());
    EXPECT_EQ(QLocale().toString(1234.5).toStdString(), "1,234.5");
}

TEST(QtTranslations, MissingTranslationFileLeavesTheProgramRunning)
{
    QTemporaryDir empty;
    EXPECT_FALSE(TonveraApplication::installQtTranslations(empty.path()));
    // What was loaded at start-up stays in force.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Zrušit");
}

} // namespace
