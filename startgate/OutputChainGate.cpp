#include "startgate/OutputChainGate.h"

#include "outputchain/OutputChainGuard.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace {
// The program's own name: the question comes from the program, over whichever window asked.
const QString kTitle = QStringLiteral("Tonvera");

QString questionText(const OutputChainGuard &guard, const OutputChainGuard::Check &check)
{
    QStringList lines;
    for (const OutputChainDifference &difference : check.differences)
        lines << difference.text;
    QString text = QStringLiteral("Zvukový výstup se liší od stavu při kalibraci (%1):\n\n%2\n\n"
                                  "Tóny by nezněly v kalibrovaných intenzitách.")
                       .arg(guard.calibrationDateText(), lines.join(QLatin1Char('\n')));
    if (check.restorable)
        text += QStringLiteral(" Program může nastavení výstupu vrátit na hodnoty z kalibrace.");
    else
        text += QStringLiteral(" Program to sám napravit nemůže: připojte výstup, na kterém byla kalibrace "
                               "provedena, nebo sluchátka znovu zkalibrujte.");
    return text;
}

OutputChainGate::Choice askWithMessageBox(QWidget *parent, const QString &text, bool restorable)
{
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::NoButton, parent);
    QPushButton *restore = nullptr;
    if (restorable)
        restore = box.addButton(QStringLiteral("Vrátit nastavení z kalibrace"), QMessageBox::AcceptRole);
    QPushButton *goOn = box.addButton(QStringLiteral("Přesto pokračovat"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Zrušit"), QMessageBox::RejectRole);
    box.setDefaultButton(restore ? restore : cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (restore && box.clickedButton() == restore)
        return OutputChainGate::Choice::Restore;
    if (box.clickedButton() == goOn)
        return OutputChainGate::Choice::GoOn;
    return OutputChainGate::Choice::Cancel;
}
} // namespace

OutputChainGate::OutputChainGate(OutputChainGuard &guard)
    : m_guard(guard), m_choose(&askWithMessageBox),
      m_tell([](QWidget *parent, const QString &text) { QMessageBox::warning(parent, kTitle, text); })
{
}

bool OutputChainGate::resolve(QWidget *parent, const std::function<void()> &silence)
{
    for (;;) {
        const OutputChainGuard::Check check = m_guard.check();
        if (check.allowed())
            return true;
        if (silence)
            silence();
        switch (m_choose(parent, questionText(m_guard, check), check.restorable)) {
        case Choice::Restore: {
            QString error;
            // Asked again from the chain as the restore left it: whatever it could not mend.
            if (!m_guard.restore(&error))
                m_tell(parent, QStringLiteral("Nastavení výstupu se nepodařilo vrátit: %1.").arg(error));
            break;
        }
        case Choice::GoOn:
            m_guard.acceptForThisSession();
            return true;
        case Choice::Cancel:
            return false;
        }
    }
}

bool OutputChainGate::allowsStart(QWidget *parent, const std::function<void()> &silence)
{
    if (!resolve(parent, silence))
        return false;
    m_guard.watchFromNow();
    return true;
}

void OutputChainGate::checkAtStartUp(QWidget *parent)
{
    const QString notice = m_guard.unverifiedNotice();
    if (!notice.isEmpty()) {
        m_tell(parent, notice);
        return;
    }
    resolve(parent, {});
}
