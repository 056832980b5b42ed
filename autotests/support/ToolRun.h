#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs a command-line tool of a test's sound server (pactl, wpctl) and returns its standard
// output; a tool that fails or hangs fails the test, with what it said.
inline QString runServerTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    const bool finished = process.waitForFinished(5000);
    EXPECT_TRUE(finished && process.exitCode() == 0)
        << tool.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}
