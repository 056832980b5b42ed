#include "audiogram/ChartAudiogram.h"

#include "audiogram/AudiogramPainter.h"

#include <QPainter>

ChartAudiogram::ChartAudiogram(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChartAudiogram"));
    // The chart paints every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_model, &AudiogramChartModel::changed, this, qOverload<>(&QWidget::update));
}

QImage ChartAudiogram::renderToImage(const QSize &size) const
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    AudiogramPainter(m_model).paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

bool ChartAudiogram::savePng(const QString &path, const QSize &size) const
{
    return renderToImage(size).save(path, "PNG");
}

void ChartAudiogram::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    AudiogramPainter(m_model).paint(painter, QRectF(rect()));
}
