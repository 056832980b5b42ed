#pragma once

#include "audiogram/EarlierExamination.h"
#include "patient/PatientRecord.h"

#include <QWidget>

#include <optional>

class QLabel;
class QTableWidget;

// The shifts since an earlier examination beside the audiogram: a heading with its date, a table
// of frequency, right-ear and left-ear shift, and the line on a significant threshold shift, in
// red when there is one. Shows nothing without an earlier examination.
class ThresholdShiftView : public QWidget
{
    Q_OBJECT

public:
    explicit ThresholdShiftView(QWidget *parent = nullptr);

    // The current record is read once; call again when it changes.
    void setComparison(const std::optional<EarlierExamination> &earlier, const PatientRecord &current);

    QTableWidget *table() const { return m_table; }
    QLabel *verdictLabel() const { return m_verdict; }
    QLabel *headingLabel() const { return m_heading; }

private:
    QLabel *m_heading;
    QTableWidget *m_table;
    QLabel *m_verdict;
};
