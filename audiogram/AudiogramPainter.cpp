#include "audiogram/AudiogramPainter.h"

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "patient/HearingMeasures.h"
#include "tones/ToneCatalogue.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The chart as laid out in the main window; larger targets scale up to a limit, smaller ones
// shrink to a limit, so a thumbnail stays legible and a page is not a sea of white.
constexpr double kDesignWidth = 761.0;
constexpr double kDesignHeight = 401.0;
constexpr double kMinScale = 0.55;
constexpr double kMaxScale = 1.6;

constexpr double kTitlePoints = 10.0;
constexpr double kLabelPoints = 8.0;

struct Fonts
{
    QFont title;
    QFont label;
    QFont axisTitle;
};

double deviceDpi(const QPaintDevice *device)
{
    return device ? device->logicalDpiY() : 96.0;
}

double scaleFor(const QRectF &target, double dpi)
{
    const double perDesignPixel = dpi / 96.0;
    const double fit = std::min(target.width() / (kDesignWidth * perDesignPixel),
                                target.height() / (kDesignHeight * perDesignPixel));
    return std::clamp(fit, kMinScale, kMaxScale);
}

Fonts fontsFor(double scale)
{
    Fonts fonts;
    fonts.title.setPointSizeF(kTitlePoints * scale);
    fonts.title.setBold(true);
    fonts.label.setPointSizeF(kLabelPoints * scale);
    fonts.axisTitle = fonts.label;
    fonts.axisTitle.setBold(true);
    return fonts;
}

QFontMetricsF metrics(const QFont &font, const QPaintDevice *device)
{
    // QFontMetricsF takes a non-const device only to read its resolution.
    return device ? QFontMetricsF(font, const_cast<QPaintDevice *>(device)) : QFontMetricsF(font);
}

double textWidth(const QFontMetricsF &fm, const QString &text)
{
    double width = 0.0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        width = std::max(width, fm.horizontalAdvance(line));
    return width;
}

int lineCount(const QString &text)
{
    return static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
}

// A thin straight line on a pixel device is sharp only when it runs through pixel centres.
double crisp(double coordinate, double penWidth)
{
    const long rounded = std::lround(penWidth);
    return (rounded % 2 == 1) ? std::floor(coordinate) + 0.5 : std::round(coordinate);
}

QPen pen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen result(color, width, style, Qt::FlatCap, Qt::MiterJoin);
    return result;
}

void drawMarker(QPainter &painter, const MarkerStyle &style, QPointF at, double unit)
{
    const double h = style.halfSize * unit;
    painter.setBrush(style.fill);
    switch (style.kind) {
    case MarkerKind::Circle:
        painter.setPen(pen(style.outline, 1.5 * unit));
        painter.drawEllipse(at, h, h);
        break;
    case MarkerKind::DiagonalCross: {
        QPen crossPen(style.outline, 2.0 * unit, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(crossPen);
        painter.drawLine(at + QPointF(-h, -h), at + QPointF(h, h));
        painter.drawLine(at + QPointF(-h, h), at + QPointF(h, -h));
        break;
    }
    case MarkerKind::Cross: {
        painter.setPen(pen(style.outline, 1.5 * unit));
        painter.drawLine(at + QPointF(-h, 0), at + QPointF(h, 0));
        painter.drawLine(at + QPointF(0, -h), at + QPointF(0, h));
        break;
    }
    case MarkerKind::Triangle:
    case MarkerKind::DownTriangle: {
        const double tip = style.kind == MarkerKind::Triangle ? -h : h;
        painter.setPen(pen(style.outline, 1.5 * unit));
        painter.drawPolygon(QPolygonF{at + QPointF(0, tip), at + QPointF(h, -tip),
                                      at + QPointF(-h, -tip)});
        break;
    }
    case MarkerKind::Rectangle:
        painter.setPen(pen(style.outline, 1.5 * unit));
        painter.drawRect(QRectF(at - QPointF(h, h), at + QPointF(h, h)));
        break;
    }
}

// The dash of an earlier examination's curve: long enough to read as a dashed line beside the
// solid current one on screen and on paper alike. Dash and gap are equal and the second ear's
// dashes fall into the first one's gaps, so where both ears lie on one level both colours show.
QPen earlierPen(const QColor &color, double unit, bool secondEar)
{
    constexpr double kDash = 4.0; // in pen widths
    QPen result(color, 1.5 * unit, Qt::CustomDashLine, Qt::FlatCap, Qt::RoundJoin);
    result.setDashPattern({kDash, kDash});
    if (secondEar)
        result.setDashOffset(kDash);
    return result;
}

} // namespace

QPointF AudiogramPainter::Geometry::map(double x, double y) const
{
    const double left = plot.left() + xInset;
    const double width = plot.width() - 2.0 * xInset;
    const double px = xMax > xMin ? left + (x - xMin) / (xMax - xMin) * width : plot.center().x();
    const double py = plot.top() + (y - kLevelTop) / (kLevelBottom - kLevelTop) * plot.height();
    return {px, py};
}

std::vector<AudiogramPainter::AxisLabel> AudiogramPainter::bottomLabels() const
{
    std::map<double, QString> byX;
    for (int number = 1; number <= m_model.seriesCount(); ++number)
        for (const ChartPoint &p : m_model.series(number).points())
            byX.emplace(p.x, p.label); // the first seen at an X keeps it

    std::vector<AxisLabel> labels;
    if (byX.empty()) {
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f)
            labels.push_back({audiogramPosition(f), ToneCatalogue::frequencyLabel(f)});
        return labels;
    }
    for (const auto &[x, text] : byX)
        labels.push_back({x, text});
    return labels;
}

AudiogramPainter::Geometry AudiogramPainter::geometry(const QRectF &target,
                                                      const QPaintDevice *device) const
{
    const double dpi = deviceDpi(device);
    const double scale = scaleFor(target, dpi);
    const double u = dpi / 96.0 * scale;
    const Fonts fonts = fontsFor(scale);
    const QFontMetricsF titleFm = metrics(fonts.title, device);
    const QFontMetricsF labelFm = metrics(fonts.label, device);
    const QFontMetricsF axisFm = metrics(fonts.axisTitle, device);

    const auto labels = bottomLabels();
    int bottomLines = 1;
    for (const AxisLabel &label : labels)
        bottomLines = std::max(bottomLines, lineCount(label.text));

    Geometry g;
    g.chart = target;
    g.unit = u;
    g.xMin = labels.front().x;
    g.xMax = labels.back().x;
    // Room for the end markers and for half of the end labels inside the frame.
    g.xInset = 18.0 * u;

    const double margin = 8.0 * u;
    const double left = target.left() + margin + axisFm.horizontalAdvance(QStringLiteral("db"))
                        + 8.0 * u + labelFm.horizontalAdvance(QStringLiteral("100")) + 5.0 * u;
    const double top = target.top() + margin + titleFm.height() + 8.0 * u;
    const double right = target.right() - margin - 4.0 * u;
    const double bottom = target.bottom() - margin - axisFm.height() - 4.0 * u
                          - bottomLines * labelFm.height() - 5.0 * u;
    g.plot = QRectF(QPointF(left, top), QPointF(std::max(left, right), std::max(top, bottom)));
    return g;
}

void AudiogramPainter::paint(QPainter &painter, const QRectF &target) const
{
    const QPaintDevice *device = painter.device();
    const Geometry g = geometry(target, device);
    const double u = g.unit;
    const Fonts fonts = fontsFor(scaleFor(target, deviceDpi(device)));
    const QFontMetricsF labelFm = metrics(fonts.label, device);
    const QRectF &plot = g.plot;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, Qt::white);

    // Title.
    painter.setPen(Qt::black);
    painter.setFont(fonts.title);
    painter.drawText(QRectF(target.left(), target.top() + 8.0 * u, target.width(),
                            plot.top() - target.top()),
                     Qt::AlignHCenter | Qt::AlignTop, m_model.title());

    const double thin = std::max(1.0, u);

    // Level grid: every 10 dB solid, the 5 dB lines between them dotted and lighter, as on an
    // audiogram form.
    for (double level = kLevelTop; level <= kLevelBottom; level += kLevelLabelStep) {
        const bool major = std::fmod(level, 10.0) == 0.0;
        painter.setPen(major ? pen(QColor(170, 170, 170), thin)
                             : pen(QColor(205, 205, 205), thin, Qt::DotLine));
        const double y = crisp(g.map(0, level).y(), thin);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // Frequency grid: lines halfway between neighbouring labels, so each label sits in a column.
    const auto labels = bottomLabels();
    painter.setPen(pen(QColor(190, 190, 190), thin, Qt::DotLine));
    for (std::size_t i = 1; i < labels.size(); ++i) {
        const double mid = (labels[i - 1].x + labels[i].x) / 2.0;
        const double x = crisp(g.map(mid, 0).x(), thin);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    // Frame.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(Qt::black, thin));
    painter.drawRect(QRectF(QPointF(crisp(plot.left(), thin), crisp(plot.top(), thin)),
                            QPointF(crisp(plot.right(), thin), crisp(plot.bottom(), thin))));

    // Level labels every 5 dB, or every 10 or more where the plot is too short for them all.
    painter.setFont(fonts.label);
    painter.setPen(Qt::black);
    const double perStep = plot.height() * kLevelLabelStep / (kLevelBottom - kLevelTop);
    const double stride = kLevelLabelStep * std::max(1.0, std::ceil(labelFm.height() / perStep));
    const double labelGap = 5.0 * u;
    for (double level = kLevelTop; level <= kLevelBottom; level += stride) {
        const double y = g.map(0, level).y();
        painter.drawText(QRectF(target.left(), y - labelFm.height(),
                                plot.left() - labelGap - target.left(), 2.0 * labelFm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(level));
    }

    // Frequency labels, skipping any that would run into the one before.
    double lastRight = -1e300;
    for (const AxisLabel &label : labels) {
        const double width = textWidth(labelFm, label.text);
        const double x = g.map(label.x, 0).x();
        const QRectF box(x - width / 2.0, plot.bottom() + labelGap, width,
                         lineCount(label.text) * labelFm.height());
        if (box.left() < lastRight + 4.0 * u)
            continue;
        painter.drawText(box.adjusted(-2.0 * u, 0, 2.0 * u, 0), Qt::AlignHCenter | Qt::AlignTop,
                         label.text);
        lastRight = box.right();
    }

    // Axis titles, both horizontal.
    painter.setFont(fonts.axisTitle);
    const double margin = 8.0 * u;
    painter.drawText(QRectF(target.left() + margin, plot.top(), plot.left(), plot.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("db"));
    painter.drawText(QRectF(plot.left(), target.top(), plot.width(), target.height() - margin),
                     Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("F[hz]"));

    // Lines, cut off at the frame: a level beyond 100 dB runs out of the plot, as on paper.
    painter.save();
    painter.setClipRect(plot, Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    for (int number = 1; number <= m_model.seriesCount(); ++number) {
        const ChartSeries &series = m_model.series(number);
        if (series.count() < 2)
            continue;
        QPolygonF line;
        for (const ChartPoint &p : series.points())
            line << g.map(p.x, p.y);
        const double width = (number <= 2 ? 2.0 : 1.5) * u;
        painter.setPen(QPen(series.color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(line);
    }
    painter.restore();

    paintEarlierExamination(painter, g);

    // Markers over the lines, whole even at the edges (0 and 100 dB); a point outside the level
    // range shows no marker. Series1 goes first, so where both ears coincide the left ear's cross
    // stays visible inside the right ear's circle.
    for (int number = 1; number <= m_model.seriesCount(); ++number) {
        const ChartSeries &series = m_model.series(number);
        if (!series.marker().visible)
            continue;
        for (const ChartPoint &p : series.points())
            if (p.y >= kLevelTop && p.y <= kLevelBottom)
                drawMarker(painter, series.marker(), g.map(p.x, p.y), u);
    }

    paintEarlierLegend(painter, g, fonts.label);

    painter.restore();
}

void AudiogramPainter::paintEarlierExamination(QPainter &painter, const Geometry &g) const
{
    const std::optional<EarlierExamination> &earlier = m_model.earlierExamination();
    if (!earlier)
        return;
    painter.save();
    painter.setClipRect(g.plot, Qt::IntersectClip);
    const double u = g.unit;
    // Each ear in the colour of its current curve (Series1 right, Series2 left), as the record
    // shows it: manual points in place, a frequency never measured a gap in the line.
    const std::pair<Ear, QColor> ears[] = {{Ear::Right, m_model.series(1).color()},
                                           {Ear::Left, m_model.series(2).color()}};
    for (const auto &[ear, color] : ears) {
        const HearingMeasures::EarThresholds levels = HearingMeasures::thresholds(earlier->record, ear);
        QPolygonF run;
        const auto flush = [&] {
            // Segment by segment, so that every segment begins its dashes at its own start and
            // the two ears' dashes interleave on any segment they share.
            painter.setPen(earlierPen(color, u, ear == Ear::Left));
            painter.setBrush(Qt::NoBrush);
            for (qsizetype i = 1; i < run.size(); ++i)
                painter.drawLine(run[i - 1], run[i]);
            run.clear();
        };
        for (FrequencyIndex f = 0; f < kFrequencyCount; ++f) {
            const std::optional<int> level = levels[static_cast<std::size_t>(f)];
            if (!level) {
                flush();
                continue;
            }
            const QPointF at = g.map(audiogramPosition(f), *level);
            run << at;
            // A small dot at every threshold, so that one with no neighbour still shows.
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(at, 2.0 * u, 2.0 * u);
        }
        flush();
    }
    painter.restore();
}

void AudiogramPainter::paintEarlierLegend(QPainter &painter, const Geometry &g, const QFont &font) const
{
    const std::optional<EarlierExamination> &earlier = m_model.earlierExamination();
    if (!earlier)
        return;
    const double u = g.unit;
    const QFontMetricsF fm = metrics(font, painter.device());
    const QString text = earlier->legendText();
    const double sample = 24.0 * u;
    const double pad = 5.0 * u;
    const double lineGap = 4.0 * u;
    const double height = fm.height() + 2.0 * pad;
    const double width = pad + sample + lineGap + sample + pad + fm.horizontalAdvance(text) + pad;
    // The lower right corner of the plot, where an audiogram's curves run least often.
    const QRectF box(g.plot.right() - width - 4.0 * u, g.plot.bottom() - height - 4.0 * u, width, height);
    painter.save();
    painter.setPen(pen(QColor(120, 120, 120), std::max(1.0, u)));
    painter.setBrush(Qt::white);
    painter.drawRect(box);
    const double y = box.center().y();
    double x = box.left() + pad;
    for (const QColor &color : {m_model.series(1).color(), m_model.series(2).color()}) {
        painter.setPen(earlierPen(color, u, false));
        painter.drawLine(QPointF(x, y), QPointF(x + sample, y));
        x += sample + lineGap;
    }
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(QRectF(x - lineGap + pad, box.top(), box.right() - x, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}
