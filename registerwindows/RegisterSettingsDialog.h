#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Nastavení registru": where this station keeps the register of patients and examinations:
// its own SQLite file (the default, nothing to set up) or a PostgreSQL database that several
// stations of the clinic share. No password is ever asked for or stored: the server's password
// belongs in the account's .pgpass file, or the server trusts the account (peer).
class RegisterSettingsDialog final : public QDialog
{
    Q_OBJECT
public:
    // database: the setting now (empty: the station's own file). userPath: the file the
    // settings are written to; empty for the standard place.
    RegisterSettingsDialog(const QString &database, const QString &userPath = {}, QWidget *parent = nullptr);

    // The setting as accepted: empty for the station's own file.
    QString database() const;

private:
    void engineChosen();
    void saveSettings(); // "Uložit"

    QString m_userPath;
    QRadioButton *m_stationButton, *m_serverButton;
    QLineEdit *m_connectionEdit;
    QLabel *m_error;
    QPushButton *m_saveButton, *m_cancelButton;
};
