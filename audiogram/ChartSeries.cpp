#include "audiogram/ChartSeries.h"

#include <algorithm>
#include <stdexcept>
#include <string>

ChartSeries::ChartSeries(QString name, QColor lineColor, MarkerStyle marker)
    : m_name(std::move(name)), m_color(lineColor), m_marker(marker)
{
}

int ChartSeries::add(double x, double y, const QString &label)
{
    // upper_bound: after every point with X <= x, so equal X keep their order of adding.
    const auto at = std::upper_bound(m_points.begin(), m_points.end(), x,
                                     [](double value, const ChartPoint &p) { return value < p.x; });
    const auto inserted = m_points.insert(at, ChartPoint{x, y, label, m_color});
    notify();
    return static_cast<int>(inserted - m_points.begin());
}

void ChartSeries::deleteAt(int position)
{
    checkPosition(position);
    m_points.erase(m_points.begin() + position);
    notify();
}

void ChartSeries::clear()
{
    if (m_points.empty())
        return;
    m_points.clear();
    notify();
}

const ChartPoint &ChartSeries::point(int position) const
{
    checkPosition(position);
    return m_points[static_cast<std::size_t>(position)];
}

void ChartSeries::checkPosition(int position) const
{
    if (position >= 0 && position < count())
        return;
    // Shown to the examiner by the general error handler, hence Czech.
    throw std::out_of_range(QStringLiteral("Řada %1 nemá bod na pozici %2 (počet bodů: %3).")
                                .arg(m_name)
                                .arg(position)
                                .arg(count())
                                .toStdString());
}

void ChartSeries::notify() const
{
    if (m_changed)
        m_changed();
}
