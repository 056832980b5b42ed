#include "examinations/ToneDialog.h"

#include "base/WindowFont.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

ToneDialog::ToneDialog(SoundOutput &sound, ToneCatalogue catalogue, const QString &tableDirectory,
                       const QString &caption, QWidget *parent, const QString &messageTitle)
    : QDialog(parent), m_sound(sound), m_catalogue(std::move(catalogue)),
      m_messageTitle(messageTitle.isEmpty() ? caption : messageTitle), m_startGate(sound)
{
    setWindowTitle(caption);
    setFont(windowFont());
    m_tables.loadFromDirectory(tableDirectory);
    m_tell = [this](const QString &text) { QMessageBox::warning(this, m_messageTitle, text); };
}

StartGate::Answer ToneDialog::askToStart(StartGate::Run run)
{
    // A tone still in force (a manual or LU tone) is ended before the question, not left behind it.
    if (!run.silence)
        run.silence = [this] { endRunForUntrustedOutput(); };
    return m_startGate.ask(this, run);
}

bool ToneDialog::mayStart(StartGate::Run run)
{
    const StartGate::Answer answer = askToStart(std::move(run));
    if (!answer.notice.isEmpty())
        tell(answer.notice);
    return answer.allowed();
}

QStringList ToneDialog::levelRows()
{
    QStringList rows;
    for (int decibels = 0; decibels <= 100; decibels += 10)
        rows << QString::number(decibels);
    return rows;
}

QStringList ToneDialog::earRows()
{
    return {QStringLiteral("Leve"), QStringLiteral("Prave")};
}

QStringList ToneDialog::frequencyRows()
{
    QStringList rows;
    for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
        rows << ToneCatalogue::frequencyLabel(f);
    return rows;
}

QLabel *ToneDialog::addLabel(const char *name, const QString &text, int x, int y)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton *ToneDialog::addButton(const char *name, const QString &text, const QRect &place)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

QComboBox *ToneDialog::addSelectionList(const char *name, const QStringList &rows, const QRect &place,
                                        const QString &caption)
{
    auto *list = new QComboBox(this);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    list->addItems(rows);
    list->setCurrentIndex(0);
    list->setGeometry(place);
    QString accessibleName = caption;
    if (accessibleName.endsWith(QLatin1Char(':')))
        accessibleName.chop(1);
    list->setAccessibleName(accessibleName);
    return list;
}
