#pragma once

#include "audiogram/AudiogramChartModel.h"

#include <QImage>
#include <QWidget>

// The audiogram chart of the main window's results group. It owns the chart model, which lives
// as long as the window; "Graf", the curve boxes, the manual examination and the Fowler test all
// draw on model(), and the widget repaints on every change.
class ChartAudiogram : public QWidget
{
    Q_OBJECT

public:
    explicit ChartAudiogram(QWidget *parent = nullptr);

    AudiogramChartModel &model() { return m_model; }
    const AudiogramChartModel &model() const { return m_model; }

    // An earlier examination of the patient drawn dashed over the current curves; none clears it.
    void setEarlierExamination(std::optional<EarlierExamination> earlier)
    {
        m_model.setEarlierExamination(std::move(earlier));
    }

    // The chart as it stands, drawn at size on a white image (96 dpi).
    QImage renderToImage(const QSize &size) const;
    bool savePng(const QString &path, const QSize &size) const;

    QSize sizeHint() const override { return {761, 401}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AudiogramChartModel m_model;
};
