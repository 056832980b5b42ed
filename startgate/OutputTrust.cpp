#include "startgate/OutputTrust.h"

void OutputTrust::withdraw(Cause cause, const Notice &notice)
{
    QStringList stopped;
    bool anyEnded = false;
    for (const RunEnd &end : m_runs) {
        if (const std::optional<QString> text = end(cause)) {
            anyEnded = true;
            if (!text->isEmpty())
                stopped << *text;
        }
    }
    const QString text = notice(stopped, anyEnded);
    if (text.isEmpty())
        return;
    if (const auto teller = m_tellers.find(cause); teller != m_tellers.end() && teller->second)
        teller->second(text);
}

void OutputTrust::outputChainChanged(const QString &reason)
{
    withdraw(Cause::ChainChanged, [reason](const QStringList &, bool anyEnded) { return anyEnded ? reason : QString(); });
}
