#include "audiogram/AudiogramPainter.h"

#include "audiogram/AudiogramChartModel.h"
#include "audiogram/AudiogramCurves.h"
#include "audiogram/EarlierExamination.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A device that keeps the texts drawn on it and where they went, so a test can read the axes.
class TextRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString text;
        QRectF box; // baseline-left corner with the item's width and ascent
    };

    TextRecorder(int width, int height) : m_width(width), m_height(height), m_engine(this) {}
    ~TextRecorder() override = default;

    QPaintEngine *paintEngine() const override { return &m_engine; }
    const std::vector<Text> &texts() const { return m_texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_width;
        case PdmHeight: return m_height;
        case PdmWidthMM: return m_width * 254 / 960;
        case PdmHeightMM: return m_height * 254 / 960;
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder *owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            const QPointF at = painter()->transform().map(p);
            m_owner->m_texts.push_back(
                {item.text(), QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent())});
        }
        Type type() const override { return User; }

    private:
        TextRecorder *m_owner;
    };

    int m_width;
    int m_height;
    mutable Engine m_engine;
    std::vector<Text> m_texts;
};

bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120; }
bool isBlue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 120 && qGreen(c) < 120; }
bool isWhite(QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; }

// Whether any pixel within radius of (x, y) passes the test: antialiasing spreads thin strokes.
template <typename Test>
bool near(const QImage &image, QPointF at, int radius, Test test)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(static_cast<int>(std::lround(at.x())) + dx,
                           static_cast<int>(std::lround(at.y())) + dy);
            if (image.rect().contains(p) && test(image.pixel(p)))
                return true;
        }
    return false;
}

QImage render(const AudiogramChartModel &model, QSize size, int dpi)
{
    QImage image(size, QImage::Format_ARGB32);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    image.fill(Qt::gray);
    QPainter painter(&image);
    AudiogramPainter(model).paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

} // namespace

TEST(AudiogramPainterTest, LevelAxisIsInvertedAndFrequencyAxisSpansThePoints)
{
    AudiogramChartModel model;
    AudiogramCurves(model).drawAudiogram(ThresholdSnapshot{});
    const AudiogramPainter painter(model);
    const QImage device(761, 401, QImage::Format_ARGB32);
    const auto g = painter.geometry(QRectF(0, 0, 761, 401), &device);

    EXPECT_DOUBLE_EQ(g.map(100, 0).y(), g.plot.top());
    EXPECT_DOUBLE_EQ(g.map(100, 100).y(), g.plot.bottom());
    EXPECT_DOUBLE_EQ(g.map(100, 50).y(), g.plot.center().y());
    EXPECT_LT(g.plot.top(), 401 * 0.15);
    EXPECT_GT(g.plot.bottom(), 401 * 0.75);
    // 125 Hz and 8000 Hz sit just inside the frame, the rest evenly between.
    EXPECT_DOUBLE_EQ(g.map(100, 0).x(), g.plot.left() + g.xInset);
    EXPECT_DOUBLE_EQ(g.map(1000, 0).x(), g.plot.right() - g.xInset);
    EXPECT_NEAR(g.map(200, 0).x() - g.map(100, 0).x(), g.map(1000, 0).x() - g.map(900, 0).x(),
                1e-9);
    EXPECT_GT(g.xInset, 5.0); // a whole circle fits at either end
}

// The same picture on screen and on an A4 landscape page at 300 dpi.
TEST(AudiogramPainterTest, MarkersLieWhereTheirLevelsAre)
{
    AudiogramChartModel model;
    struct Mark
    {
        int series;
        double x, y;
    };
    const Mark marks[] = {{1, 100, 0}, {1, 400, 35}, {1, 700, 100}, {1, 1000, 60},
                          {2, 200, 20}, {2, 500, 95}, {2, 800, 50}};
    for (const Mark &m : marks)
        model.series(m.series).add(m.x, m.y, QString::number(m.x));

    struct Target
    {
        QSize size;
        int dpi;
    };
    for (const Target &target : {Target{{761, 401}, 96}, Target{{3508, 2480}, 300}}) {
        SCOPED_TRACE(target.dpi);
        const QImage image = render(model, target.size, target.dpi);
        const auto g = AudiogramPainter(model).geometry(QRectF(QPointF(0, 0), QSizeF(target.size)),
                                                        &image);
        const double radius = model.series(1).marker().halfSize * g.unit;
        for (const Mark &m : marks) {
            SCOPED_TRACE(QStringLiteral("Series%1 at %2 dB").arg(m.series).arg(m.y).toStdString());
            const QPointF at = g.map(m.x, m.y);
            if (m.series == 1) {
                // A white circle with a red rim over the red line.
                EXPECT_TRUE(isWhite(image.pixel(at.toPoint())));
                EXPECT_TRUE(near(image, at + QPointF(0, radius), 1, isRed));
                EXPECT_TRUE(near(image, at - QPointF(0, radius), 1, isRed));
            } else {
                // A blue diagonal cross: blue at the centre and along the diagonals, not at the
                // ends of the upright arms.
                const double arm = model.series(2).marker().halfSize * g.unit * 0.7;
                EXPECT_TRUE(isBlue(image.pixel(at.toPoint())));
                EXPECT_TRUE(near(image, at + QPointF(arm, arm), 1, isBlue));
                EXPECT_TRUE(near(image, at + QPointF(-arm, arm), 1, isBlue));
                EXPECT_FALSE(near(image, at + QPointF(0, 1.4 * arm), 0, isBlue));
            }
        }
        // Nothing red or blue where the levels would lie on an upright (non-inverted) axis.
        EXPECT_FALSE(near(image, g.map(400, 65), 2, isRed));
        EXPECT_FALSE(near(image, g.map(200, 80), 2, isBlue));
    }
}

TEST(AudiogramPainterTest, LevelsBeyondTheAxisAreCutOffAtTheFrame)
{
    AudiogramChartModel model;
    // A curve point of 120 dB between two points on the plot.
    model.series(1).add(100, 80, QStringLiteral("125"));
    model.series(1).add(200, 120, QStringLiteral("250"));
    model.series(1).add(300, 80, QStringLiteral("500"));
    const QImage image = render(model, {761, 401}, 96);
    const auto g = AudiogramPainter(model).geometry(QRectF(0, 0, 761, 401), &image);

    // The line runs down to the frame ...
    EXPECT_TRUE(near(image, QPointF(g.map(150, 0).x(), g.plot.bottom() - 3), 3, isRed));
    // ... and nothing red shows below it: neither the line nor the point's marker.
    for (int y = static_cast<int>(std::ceil(g.plot.bottom())) + 2; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_FALSE(isRed(image.pixel(x, y))) << x << "," << y;
}

TEST(AudiogramPainterTest, AxesShowTheFrequenciesLevelsAndTitles)
{
    AudiogramChartModel model;
    AudiogramCurves(model).drawAudiogram(ThresholdSnapshot{});
    TextRecorder device(761, 401);
    {
        QPainter painter(&device);
        AudiogramPainter(model).paint(painter, QRectF(0, 0, 761, 401));
    }
    const auto g = AudiogramPainter(model).geometry(QRectF(0, 0, 761, 401), &device);

    auto find = [&](const QString &text) -> const TextRecorder::Text * {
        for (const auto &t : device.texts())
            if (t.text == text)
                return &t;
        return nullptr;
    };
    for (const char *title : {"Audiogram", "db", "F[hz]"})
        EXPECT_NE(find(QString::fromLatin1(title)), nullptr) << title;

    // Every frequency under its own column, below the plot.
    const QStringList frequencies{"125",  "250",  "500",  "1000", "1500",
                                  "2000", "3000", "4000", "6000", "8000"};
    for (int f = 0; f < 10; ++f) {
        const auto *t = find(frequencies[f]);
        ASSERT_NE(t, nullptr) << frequencies[f].toStdString();
        EXPECT_NEAR(t->box.center().x(), g.map(audiogramPosition(f), 0).x(), 1.0);
        EXPECT_GT(t->box.top(), g.plot.bottom());
    }
    // Levels every 5 dB, 0 at the top, left of the plot.
    double previousY = -1.0;
    for (int level = 0; level <= 100; level += 5) {
        const TextRecorder::Text *t = nullptr;
        for (const auto &candidate : device.texts())
            if (candidate.text == QString::number(level) && candidate.box.right() < g.plot.left())
                t = &candidate;
        ASSERT_NE(t, nullptr) << level;
        EXPECT_NEAR(t->box.center().y(), g.map(0, level).y(), t->box.height());
        EXPECT_GT(t->box.center().y(), previousY);
        previousY = t->box.center().y();
    }
}

TEST(AudiogramPainterTest, FrequencyLabelsComeFromThePointsWithAConsistentPick)
{
    AudiogramChartModel empty;
    const auto defaults = AudiogramPainter(empty).bottomLabels();
    ASSERT_EQ(defaults.size(), 10u);
    EXPECT_EQ(defaults.front().text, QStringLiteral("125"));
    EXPECT_EQ(defaults.back().x, 1000.0);

    // Different labels at one X: the lowest series wins, whatever was added first.
    AudiogramChartModel model;
    model.series(3).add(550, 25, QStringLiteral("a"));
    model.series(2).add(500, 10, QStringLiteral("from Series2"));
    model.series(1).add(500, 10, QStringLiteral("1500"));
    model.series(1).add(500, 15, QStringLiteral("later"));
    model.series(3).add(650, 45, QStringLiteral("a"));
    const auto labels = AudiogramPainter(model).bottomLabels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].x, 500.0);
    EXPECT_EQ(labels[0].text, QStringLiteral("1500"));
    EXPECT_EQ(labels[1].x, 550.0);
    EXPECT_EQ(labels[2].text, QStringLiteral("a"));
}

namespace {

// Walks the chart line from (x0, level) to (x1, level) pixel by pixel and counts the stretches
// where the colour shows and where it does not: a dashed line alternates, a solid one does not.
struct Walk
{
    int hits = 0;
    int changes = 0;
};

template <typename Test>
Walk walk(const QImage &image, const AudiogramPainter::Geometry &g, double x0, double x1, double level, Test test)
{
    const QPointF from = g.map(x0, level);
    const QPointF to = g.map(x1, level);
    Walk w;
    bool last = false;
    // Stay clear of the dots at the two thresholds.
    const int clear = static_cast<int>(std::ceil(4.0 * g.unit)) + 2;
    const int first = static_cast<int>(from.x()) + clear;
    for (int x = first; x < static_cast<int>(to.x()) - clear; ++x) {
        const bool on = near(image, QPointF(x, from.y()), 1, test);
        w.hits += on ? 1 : 0;
        if (x > first && on != last)
            ++w.changes;
        last = on;
    }
    return w;
}

EarlierExamination earlierExamination()
{
    EarlierExamination earlier{QDate(2025, 3, 12), PatientRecord{}};
    // Left ear 20 dB HL at every frequency; the right ear never tested, only two points put in by
    // hand, 60 dB at 1000 Hz and 1500 Hz.
    for (int f = 0; f < 10; ++f)
        earlier.record.thresholds[std::size_t(f)] = 4;
    earlier.record.manualThresholds[10 + 3] = 12;
    earlier.record.manualThresholds[10 + 4] = 12;
    return earlier;
}

} // namespace

TEST(AudiogramPainterTest, EarlierExaminationIsDashedInEachEarsColourWithItsDateInTheLegend)
{
    AudiogramChartModel model;
    struct Target
    {
        QSize size;
        int dpi;
    };
    for (const Target &target : {Target{{761, 401}, 96}, Target{{3508, 2480}, 300}}) {
        SCOPED_TRACE(target.dpi);
        model.setEarlierExamination(std::nullopt);
        const QImage before = render(model, target.size, target.dpi);
        model.setEarlierExamination(earlierExamination());
        const QImage image = render(model, target.size, target.dpi);
        const auto g = AudiogramPainter(model).geometry(QRectF(QPointF(0, 0), QSizeF(target.size)), &image);

        // Right ear: red dashes between its two points, and no line on either side of them.
        const Walk right = walk(image, g, 400, 500, 60, isRed);
        EXPECT_GT(right.hits, 0);
        EXPECT_GE(right.changes, 4);
        EXPECT_EQ(walk(image, g, 500, 600, 60, isRed).hits, 0);
        EXPECT_EQ(walk(image, g, 300, 400, 60, isRed).hits, 0);
        // Left ear: blue dashes all along at 20 dB.
        for (double x = 100; x < 1000; x += 100) {
            const Walk left = walk(image, g, x, x + 100, 20, isBlue);
            EXPECT_GT(left.hits, 0) << x;
            EXPECT_GE(left.changes, 2) << x;
        }
        // Nothing of it without an earlier examination.
        EXPECT_EQ(walk(before, g, 400, 500, 60, isRed).hits, 0);
        EXPECT_EQ(walk(before, g, 100, 1000, 20, isBlue).hits, 0);
    }

    // Both ears on one level: neither hides the other.
    EarlierExamination same = earlierExamination();
    same.record.manualThresholds[10 + 3] = 4;
    same.record.manualThresholds[10 + 4] = 4;
    model.setEarlierExamination(same);
    const QImage both = render(model, {761, 401}, 96);
    const auto g = AudiogramPainter(model).geometry(QRectF(0, 0, 761, 401), &both);
    EXPECT_GT(walk(both, g, 400, 500, 20, isRed).hits, 0);
    EXPECT_GT(walk(both, g, 400, 500, 20, isBlue).hits, 0);

    TextRecorder device(761, 401);
    {
        QPainter painter(&device);
        AudiogramPainter(model).paint(painter, QRectF(0, 0, 761, 401));
    }
    const auto legend = std::find_if(device.texts().begin(), device.texts().end(),
                                     [](const TextRecorder::Text &t) { return t.text == QStringLiteral("vyšetření 12. 3. 2025"); });
    EXPECT_NE(legend, device.texts().end());
}
