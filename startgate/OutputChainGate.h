#pragma once

#include <functional>

class OutputChainGuard;
class QString;
class QWidget;

// Where the windows ask, before a run starts, whether its tones would still sound at calibrated
// levels. When the output chain differs from the calibration the examiner is told what differs
// and chooses: put the mixer back, go on knowingly for this session, or cancel the start.
class OutputChainGate
{
public:
    enum class Choice { Restore, GoOn, Cancel };
    // Shows the question; restorable says whether the first choice can be offered.
    using Chooser = std::function<Choice(QWidget *parent, const QString &text, bool restorable)>;
    using Teller = std::function<void(QWidget *parent, const QString &text)>;

    explicit OutputChainGate(OutputChainGuard &guard);

    // Tests answer the question and read the notices here.
    void setChooser(Chooser chooser) { m_choose = std::move(chooser); }
    void setTeller(Teller teller) { m_tell = std::move(teller); }

    // Before a run: true when it may start. Nothing may sound before this returns true; a window
    // calls it before it touches the device for the run. silence, when given, ends whatever the
    // window still plays before the question is shown: nothing sounds on behind it.
    bool allowsStart(QWidget *parent, const std::function<void()> &silence = {});
    // At start-up: the unverified tables are told once, or a differing chain is asked about as
    // before a run (cancelling leaves the question for the next start).
    void checkAtStartUp(QWidget *parent);

    OutputChainGuard &guard() { return m_guard; }

private:
    bool resolve(QWidget *parent, const std::function<void()> &silence);

    OutputChainGuard &m_guard;
    Chooser m_choose;
    Teller m_tell;
};
