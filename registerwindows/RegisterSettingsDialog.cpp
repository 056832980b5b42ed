#include "registerwindows/RegisterSettingsDialog.h"

#include "register/PatientRegister.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

RegisterSettingsDialog::RegisterSettingsDialog(const QString &database, const QString &userPath, QWidget *parent)
    : QDialog(parent), m_userPath(userPath)
{
    setObjectName(QStringLiteral("RegisterSettings"));
    setWindowTitle(QStringLiteral("Nastavení registru"));

    m_stationButton = new QRadioButton(
        QStringLiteral("Registr této stanice (soubor SQLite „%1“)")
            .arg(QDir::toNativeSeparators(RegisterLocation::stationDefault().sqlitePath)),
        this);
    m_stationButton->setObjectName(QStringLiteral("StationButton"));
    m_serverButton = new QRadioButton(QStringLiteral("Sdílený registr na serveru PostgreSQL"), this);
    m_serverButton->setObjectName(QStringLiteral("ServerButton"));
    auto *connectionCaption = new QLabel(QStringLiteral("Připojení k databázi:"), this);
    m_connectionEdit = new QLineEdit(this);
    m_connectionEdit->setObjectName(QStringLiteral("ConnectionEdit"));
    m_connectionEdit->setPlaceholderText(QStringLiteral("postgresql://server.klinika.cz/tonvera?user=audiometrie"));
    connectionCaption->setBuddy(m_connectionEdit);
    auto *help = new QLabel(
        QStringLiteral("Heslo sem nepatří a program ho nikde neukládá. Zapište ho do souboru .pgpass v domovské "
                       "složce účtu (řádek server:port:databáze:uživatel:heslo, soubor čitelný jen pro tento účet), "
                       "nebo nechte server ověřovat účet systému (peer). Správce může připojení zapsat pro všechny "
                       "účty do souboru „%1“.")
            .arg(QDir::toNativeSeparators(RegisterSettings::systemConfigPath())),
        this);
    help->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("Error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));

    m_saveButton = new QPushButton(QStringLiteral("Uložit"), this);
    m_saveButton->setObjectName(QStringLiteral("SaveButton"));
    m_saveButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Zrušit"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stationButton);
    layout->addWidget(m_serverButton);
    layout->addWidget(connectionCaption);
    layout->addWidget(m_connectionEdit);
    layout->addWidget(help);
    layout->addWidget(m_error);
    layout->addLayout(buttons);

    const bool server = !database.trimmed().isEmpty();
    (server ? m_serverButton : m_stationButton)->setChecked(true);
    m_connectionEdit->setText(database.trimmed());
    engineChosen();
    connect(m_stationButton, &QRadioButton::toggled, this, &RegisterSettingsDialog::engineChosen);
    connect(m_saveButton, &QPushButton::clicked, this, &RegisterSettingsDialog::saveSettings);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString RegisterSettingsDialog::database() const
{
    return m_serverButton->isChecked() ? m_connectionEdit->text().trimmed() : QString();
}

void RegisterSettingsDialog::engineChosen()
{
    m_connectionEdit->setEnabled(m_serverButton->isChecked());
    m_error->clear();
}

void RegisterSettingsDialog::saveSettings()
{
    if (m_serverButton->isChecked() && m_connectionEdit->text().trimmed().isEmpty()) {
        m_error->setText(QStringLiteral("Připojení k databázi je prázdné: zapište ho, nebo zvolte registr této stanice."));
        m_connectionEdit->setFocus();
        return;
    }
    RegisterSettings settings;
    settings.database = database();
    QString error;
    if (!settings.save(&error, m_userPath)) {
        m_error->setText(error);
        m_connectionEdit->setFocus();
        return;
    }
    accept();
}
