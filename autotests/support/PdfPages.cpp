#include "autotests/support/PdfPages.h"

#include <QProcess>
#include <QXmlStreamReader>

QStringList PdfPage::texts() const
{
    QStringList result;
    for (const PdfLine &line : lines)
        result << line.text;
    return result;
}

namespace {
double number(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1StringView(name)).toDouble();
}
} // namespace

std::vector<PdfPage> readPdfPages(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), path, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        return {};

    std::vector<PdfPage> pages;
    QXmlStreamReader xml(pdftotext.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1StringView("page")) {
            pages.push_back({QSizeF(number(a, "width"), number(a, "height")), {}});
        } else if (xml.name() == QLatin1StringView("line") && !pages.empty()) {
            pages.back().lines.push_back({QString(), QRectF(QPointF(number(a, "xMin"), number(a, "yMin")),
                                                            QPointF(number(a, "xMax"), number(a, "yMax")))});
        } else if (xml.name() == QLatin1StringView("word") && !pages.empty() && !pages.back().lines.empty()) {
            QString &text = pages.back().lines.back().text;
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            text += xml.readElementText();
        }
    }
    return pages;
}
