#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

// Readable texts in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// A printed PDF as poppler's text extraction sees it: each page's size and its text lines with
// their boxes, in points from the page's top left corner.
struct PdfLine
{
    QString text; // the line's words joined by single spaces
    QRectF box;
};

struct PdfPage
{
    QSizeF size;
    std::vector<PdfLine> lines;

    bool landscape() const { return size.width() > size.height(); }
    QStringList texts() const;
};

// Empty when the file cannot be read (the test then fails on the page count).
std::vector<PdfPage> readPdfPages(const QString &path);
