#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class AudiogramChartModel;
class QFont;
class QPainter;
class QPaintDevice;

// The one drawing routine of the audiogram: the on-screen chart, the printed report and a PNG
// all come from paint(), stretched to the rectangle they are given. Sizes are worked out from the
// device's resolution, so a page at 1200 dpi gets the same physical fonts and line widths as the
// screen instead of hairlines and specks.
class AudiogramPainter
{
public:
    static constexpr double kLevelTop = 0.0;      // dB HL at the top edge (the axis is inverted)
    static constexpr double kLevelBottom = 100.0; // dB HL at the bottom edge
    static constexpr double kLevelLabelStep = 5.0;

    struct AxisLabel
    {
        double x = 0.0;
        QString text;
    };

    // Where things go for one target rectangle on one device.
    struct Geometry
    {
        QRectF chart;        // the whole target
        QRectF plot;         // the framed plot area
        double xMin = 0.0;   // chart X at the first label position
        double xMax = 0.0;   // chart X at the last label position
        double xInset = 0.0; // device pixels kept free inside the frame at each end
        double unit = 1.0;   // device pixels per design pixel (96 dpi, design size)

        // Device position of chart point (x, y); y in dB, 0 at the top of the plot.
        QPointF map(double x, double y) const;
    };

    explicit AudiogramPainter(const AudiogramChartModel &model) : m_model(model) {}

    // The frequency axis: one label at every X that carries a point, in ascending X. Where
    // several points at one X carry different labels, the lowest series wins, and within it the
    // oldest point. An empty chart shows the ten audiogram positions 125 .. 8000 Hz.
    std::vector<AxisLabel> bottomLabels() const;

    // device may be null (96 dpi assumed).
    Geometry geometry(const QRectF &target, const QPaintDevice *device) const;

    void paint(QPainter &painter, const QRectF &target) const;

private:
    // The model's earlier examination, if any: a dashed curve per ear over the current ones, and
    // its date in a legend.
    void paintEarlierExamination(QPainter &painter, const Geometry &g) const;
    void paintEarlierLegend(QPainter &painter, const Geometry &g, const QFont &font) const;

    const AudiogramChartModel &m_model;
};
