#pragma once

#include "tones/CalibrationTable.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>

// What the window tests share: the calibration tables a window reads at creation, written where
// it will look, and its controls found by their layout names.

// Writes both table files into the folder; fails the test when a file cannot be written.
inline void writeTableFiles(const CalibrationTables &tables, const QString &directory)
{
    const QDir dir(directory);
    EXPECT_TRUE(tables.left.saveToFile(dir.filePath(CalibrationTables::leftFileName())));
    EXPECT_TRUE(tables.right.saveToFile(dir.filePath(CalibrationTables::rightFileName())));
}

// The window's control of that name; fails the test when it has none.
template <typename T> T *findControl(const QObject &window, const char *name)
{
    T *widget = window.findChild<T *>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}
