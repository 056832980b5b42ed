#include "audiogram/ThresholdShiftView.h"

#include "audiogram/ThresholdShiftTable.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

ThresholdShiftView::ThresholdShiftView(QWidget *parent)
    : QWidget(parent), m_heading(new QLabel(this)), m_table(new QTableWidget(0, 3, this)), m_verdict(new QLabel(this))
{
    setObjectName(QStringLiteral("ThresholdShiftView"));
    m_heading->setObjectName(QStringLiteral("ThresholdShiftHeading"));
    m_table->setObjectName(QStringLiteral("ThresholdShiftTable"));
    m_verdict->setObjectName(QStringLiteral("ThresholdShiftVerdict"));

    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_table->setHorizontalHeaderLabels(
        {ThresholdShiftTable::frequencyHeader(), ThresholdShiftTable::rightHeader(), ThresholdShiftTable::leftHeader()});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setToolTip(ThresholdShiftTable::signNote());
    m_verdict->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_heading);
    layout->addWidget(m_table);
    layout->addWidget(m_verdict);
    setVisible(false);
}

void ThresholdShiftView::setComparison(const std::optional<EarlierExamination> &earlier, const PatientRecord &current)
{
    m_table->setRowCount(0);
    m_heading->clear();
    m_verdict->clear();
    if (!earlier) {
        setVisible(false);
        return;
    }
    const ThresholdShiftTable shifts = ThresholdShiftTable::build(*earlier, current);
    m_heading->setText(shifts.heading);
    m_table->setRowCount(static_cast<int>(shifts.rows.size()));
    int row = 0;
    for (const ThresholdShiftTable::Row &r : shifts.rows) {
        int column = 0;
        for (const QString &text : {r.frequency, r.right, r.left}) {
            auto *item = new QTableWidgetItem(text);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, column++, item);
        }
        ++row;
    }
    m_verdict->setText(shifts.verdict);
    m_verdict->setStyleSheet(shifts.significant ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    setVisible(true);
}
