#include "app/ResponseKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// "Test" as the main window wires it: its click starts a run when none goes, and while one goes
// the space bar on it is the patient's answer.
class ResponseKeyFilterTest : public testing::Test
{
protected:
    ResponseKeyFilterTest()
    {
        auto *filter = new ResponseKeyFilter([this] { ++answers; }, [this] { return running; }, &button);
        filter->watch(&button, false);
        button.show();
        button.setFocus();
    }

    void key(QEvent::Type type)
    {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(&button, &event);
    }

    QPushButton button{QStringLiteral("Test")};
    bool running = false;
    int answers = 0;
};

TEST_F(ResponseKeyFilterTest, ASpaceHeldPastTheEndOfTheRunStartsNoNewOne)
{
    QSignalSpy clicks(&button, &QPushButton::clicked);
    running = true;
    key(QEvent::KeyPress);
    EXPECT_EQ(answers, 1);
    running = false; // the answer ended the last trial, and the run with it
    key(QEvent::KeyRelease);
    EXPECT_EQ(clicks.count(), 0) << "the release of the answer clicked \"Test\"";
    EXPECT_FALSE(button.isDown());

    // With no run going, the space bar presses "Test" as before.
    key(QEvent::KeyPress);
    key(QEvent::KeyRelease);
    EXPECT_EQ(clicks.count(), 1);
}

} // namespace
