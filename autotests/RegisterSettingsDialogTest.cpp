#include "registerwindows/RegisterSettingsDialog.h"

#include "autotests/support/FormFixture.h"
#include "register/PatientRegister.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RegisterSettingsDialogTest : public ::testing::Test
{
protected:
    QString userPath() const { return dir.filePath(QStringLiteral("register.conf")); }

    // Chooses the server, types the connection and presses "Uložit".
    void saveServer(RegisterSettingsDialog &dialog, const QString &connection)
    {
        QTest::mouseClick(findControl<QRadioButton>(dialog, "ServerButton"), Qt::LeftButton);
        auto *edit = findControl<QLineEdit>(dialog, "ConnectionEdit");
        edit->setText(connection);
        QTest::mouseClick(findControl<QPushButton>(dialog, "SaveButton"), Qt::LeftButton);
    }

    QTemporaryDir dir;
};

TEST_F(RegisterSettingsDialogTest, ServerConnectionIsWrittenForTheNextOpeningWithoutAPassword)
{
    RegisterSettingsDialog dialog(QString(), userPath());
    EXPECT_TRUE(findControl<QRadioButton>(dialog, "StationButton")->isChecked());
    EXPECT_FALSE(findControl<QLineEdit>(dialog, "ConnectionEdit")->isEnabled());

    // A password in the connection is refused and nothing is written.
    saveServer(dialog, QStringLiteral("postgresql://sestra:tajne@server/tonvera"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(findControl<QLabel>(dialog, "Error")->text().isEmpty());
    EXPECT_FALSE(QFile::exists(userPath()));

    saveServer(dialog, QStringLiteral("postgresql://server/tonvera?user=audiometrie"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const RegisterLocation location =
        RegisterSettings::load(nullptr, dir.filePath(QStringLiteral("none")), userPath()).location();
    EXPECT_EQ(location.engine, RegisterLocation::Engine::Postgres);
    EXPECT_EQ(location.host, QStringLiteral("server"));
    EXPECT_EQ(location.user, QStringLiteral("audiometrie"));
}

TEST_F(RegisterSettingsDialogTest, ChoosingTheStationFileOverridesTheAdministratorsServer)
{
    QFile system(dir.filePath(QStringLiteral("system.conf")));
    ASSERT_TRUE(system.open(QIODevice::WriteOnly));
    system.write("[register]\ndatabase=\"postgresql://server/tonvera\"\n");
    system.close();
    const QString shown = RegisterSettings::load(nullptr, system.fileName(), userPath()).database;
    RegisterSettingsDialog dialog(shown, userPath());
    EXPECT_TRUE(findControl<QRadioButton>(dialog, "ServerButton")->isChecked());

    QTest::mouseClick(findControl<QRadioButton>(dialog, "StationButton"), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(dialog, "SaveButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(RegisterSettings::load(nullptr, system.fileName(), userPath()).location().engine,
              RegisterLocation::Engine::Sqlite);
}

} // namespace
