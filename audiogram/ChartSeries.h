#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

// One point of a chart line: X and Y in chart units, the text the frequency axis shows for it,
// and its colour (every point the program adds carries its series' colour).
struct ChartPoint
{
    double x = 0.0;
    double y = 0.0;
    QString label;
    QColor color;

    bool operator==(const ChartPoint &) const = default;
};

enum class MarkerKind { Circle, DiagonalCross, Triangle, DownTriangle, Cross, Rectangle };

// How a series marks its points. Sizes are half-widths in screen pixels at 96 dpi; the painter
// scales them to the target device.
struct MarkerStyle
{
    MarkerKind kind = MarkerKind::Rectangle;
    bool visible = false;
    QColor outline = Qt::black;
    QColor fill = Qt::white;
    double halfSize = 4.0;
    // Whether the frequency axis leaves room for the markers at its ends.
    bool widensAxisMargins = false;
};

// A line series of the audiogram chart. Points are kept in ascending X; a new point goes after
// every point whose X is smaller or equal, so points at one X keep the order they were added in.
// Positions are indices in that order: the manual examination replaces a point by position, and
// the Fowler ladder relies on the order to run its rungs.
class ChartSeries
{
public:
    ChartSeries(QString name, QColor lineColor, MarkerStyle marker);
    ChartSeries(const ChartSeries &) = delete;
    ChartSeries &operator=(const ChartSeries &) = delete;

    const QString &name() const { return m_name; }
    QColor color() const { return m_color; }
    const MarkerStyle &marker() const { return m_marker; }

    // Adds a point in the series' own colour and returns its position.
    int add(double x, double y, const QString &label);
    // Throws std::out_of_range, changing nothing, when there is no point at position.
    void deleteAt(int position);
    void clear();

    int count() const { return static_cast<int>(m_points.size()); }
    bool isEmpty() const { return m_points.empty(); }
    // Throws std::out_of_range for a position that does not exist.
    const ChartPoint &point(int position) const;
    const std::vector<ChartPoint> &points() const { return m_points; }

    // Called after every change; the chart model uses it to tell its views to repaint.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }

private:
    void checkPosition(int position) const;
    void notify() const;

    QString m_name;
    QColor m_color;
    MarkerStyle m_marker;
    std::vector<ChartPoint> m_points;
    std::function<void()> m_changed;
};
