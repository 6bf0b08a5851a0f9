/*
 * Tests WaitDialog's look and behaviour: a frameless dialog with default title and text and a
 * running animation of 12 frames, at least 80 pixels each way. It checks that clicks sent to the
 * parent window reach only the part passed to letThrough while the dialog shows, and reach
 * everything once it hides. It also checks that text set before show reaches the "text_lab" label,
 * and that the "gif_lab" picture stays square after a resize. Each test builds its own widgets.
 */
#include "shell_test_support.h"
#include "wait_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>

TEST(WaitDialog, BorderlessWithARunningAnimation)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    WaitDialog dialog(&window);
    EXPECT_EQ(dialog.objectName(), "WaitDialog");
    // Masking keeps other flags allowed while requiring both bits set.
    EXPECT_EQ(dialog.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint), Qt::Dialog | Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.text(), "Loading");

    QMovie *movie = dialog.movie();
    ASSERT_TRUE(movie->isValid());
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_EQ(movie->frameCount(), 12);
    EXPECT_GE(movie->currentPixmap().width(), 80);
    EXPECT_GE(movie->currentPixmap().height(), 80);
    const int first = movie->currentFrameNumber();
    // A changing frame number shows the animation really advances, not merely that its state says
    // Running.
    EXPECT_TRUE(waitFor([&] { return movie->currentFrameNumber() != first; }));
}

// Clicks as the window system delivers them, to the window under the
// dialog: only the part let through takes them while the dialog shows.
TEST(WaitDialog, KeepsTheInputOfItsWindowButWhatItLetsThrough)
{
    QWidget window;
    window.resize(600, 400);
    QWidget frame(&window);
    frame.setGeometry(0, 0, 600, 40);
    QPushButton close(&frame);
    close.setGeometry(550, 0, 50, 40);
    QPushButton snap(&window);
    snap.setGeometry(20, 100, 100, 40);
    window.show();
    // Clicks go through the window handle, so the window must be exposed before any are sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy closeClicked(&close, &QPushButton::clicked);
    QSignalSpy snapClicked(&snap, &QPushButton::clicked);
    const auto clickOn = [&](QWidget *button) {
        // The centre is mapped into window coordinates because the click targets the window, e.g.
        // close's centre (25,20) becomes (575,20).
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(&window, button->rect().center()));
    };
    WaitDialog dialog(&window);
    dialog.letThrough(&frame);
    dialog.show();
    clickOn(&snap);
    clickOn(&close);
    EXPECT_EQ(snapClicked.count(), 0);
    EXPECT_EQ(closeClicked.count(), 1);
    dialog.hide();
    clickOn(&snap);
    EXPECT_EQ(snapClicked.count(), 1);
}

TEST(WaitDialog, TextSetWhileHiddenIsShownNextTime)
{
    WaitDialog dialog;
    dialog.setText("Taking a photo...");
    dialog.show();
    EXPECT_EQ(dialog.findChild<QLabel *>("text_lab")->text(), "Taking a photo...");
}

TEST(WaitDialog, AnimationStaysRoundWhenTheDialogGrows)
{
    WaitDialog dialog;
    dialog.show();
    auto *picture = dialog.findChild<QLabel *>("gif_lab");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->movie(), dialog.movie());
    EXPECT_TRUE(picture->hasScaledContents());
    EXPECT_GE(picture->width(), 80);
    EXPECT_EQ(picture->width(), picture->height());
    // The spacers around the picture take the extra room, so the stretched
    // animation is never squeezed out of shape.
    dialog.resize(500, 200);
    // Lets the layout apply the resize before the picture is measured.
    QCoreApplication::processEvents();
    EXPECT_GE(picture->width(), 80);
    EXPECT_EQ(picture->width(), picture->height());
}
