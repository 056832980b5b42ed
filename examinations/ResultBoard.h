#pragma once

#include <QString>

// The main window's results area as the test windows see it. Writing a result there is a change
// of the patient's record: the implementation shows the text at once and marks the record
// changed, so leaving, "Nový" and "Otevřít" ask before the result is lost. Called on the
// user-interface thread only.
class ResultBoard
{
public:
    virtual ~ResultBoard() = default;
    // The SISI score, into VysledekSisi.
    virtual void showSisiResult(const QString &text) = 0;
    // The LU shift, into VysledekLu.
    virtual void showLuResult(const QString &text) = 0;
};
