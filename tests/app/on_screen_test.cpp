// The window shell on a real X server without a window manager (Xvfb): what
// a user sees of the title bar, its menu in both languages, the window's own
// maximise and the wait dialog, checked on grabs of the whole screen.
// Skipped on other platforms; see CMakeLists.txt for how it runs.
#include "frameless_main_window.h"
#include "shell_test_support.h"
#include "title_bar.h"
#include "title_bar_button.h"
#include "wait_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace {

class OnScreen : public ShellTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        ShellTest::SetUp();
        QFile style(":/qss/black.qss");
        ASSERT_TRUE(style.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));

        window.reset(new FramelessMainWindow);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 32, 0, 0);  // room for the title bar
        auto *body = new QLabel("Live view");
        body->setAlignment(Qt::AlignCenter);
        body->setStyleSheet("background: #000000; color: #9aa0a6;");
        layout->addWidget(body);
        window->setCentralWidget(content);
        window->setWindowTitle("5.1.0");
        window->setWindowIcon(QIcon(logo()));
        window->setGeometry(40, 40, 1000, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->titleBar()->applyLanguage();
    }

    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(QString());
    }

    static QPixmap logo()
    {
        QPixmap picture(64, 64);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(26, 115, 232));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(4, 4, 56, 56);
        painter.setBrush(Qt::white);
        painter.drawEllipse(22, 22, 20, 20);
        return picture;
    }

    // The whole screen, kept as a PNG when VORENTA_SHOT_DIR names a folder;
    // with `painted`, once it holds (a busy machine paints late), or 10 s.
    QImage grab(const QString &name, const std::function<bool(const QImage &)> &painted = {})
    {
        QTest::qWait(150);
        QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (painted)
            waitFor([&] {
                image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                return painted(image);
            }, 10000);
        const QString folder = qEnvironmentVariable("VORENTA_SHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            image.save(folder + "/" + name + ".png");
        return image;
    }

    bool hover(QWidget *widget, const QPoint &pos)
    {
        QCursor::setPos(widget->mapToGlobal(pos));
        return waitFor([&] { return widget->underMouse(); });
    }

    static QColor at(const QImage &image, const QPoint &global) { return image.pixelColor(global); }

    QMenu *openMenuOn(const QString &entry)
    {
        TitleBar *bar = window->titleBar();
        EXPECT_TRUE(hover(bar->setButton(), QPoint(23, 16)));
        bar->showSetmenu();
        QMenu *menu = bar->settingsMenu();
        EXPECT_TRUE(waitFor([&] { return menu->isVisible(); }));
        for (QAction *action : menu->actions()) {
            if (action->text() != entry)
                continue;
            QCursor::setPos(menu->mapToGlobal(menu->actionGeometry(action).center()));
            // The pointer marks the entry; the submenu opens after a delay.
            menu->setActiveAction(action);
            EXPECT_TRUE(waitFor([&] { return action->menu()->isVisible(); }));
            return action->menu();
        }
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
        return nullptr;
    }

    std::unique_ptr<FramelessMainWindow> window;
};

}  // namespace

TEST_F(OnScreen, TitleBarButtonsShowTheirHoverColours)
{
    TitleBar *bar = window->titleBar();
    const QImage idle = grab("title-bar");
    // Nothing hovered: the buttons show the window's background.
    const QPoint closeCorner = bar->closeButton()->mapToGlobal(QPoint(2, 2));
    EXPECT_EQ(at(idle, closeCorner), QColor(0x20, 0x21, 0x24));

    ASSERT_TRUE(hover(bar->closeButton(), QPoint(23, 16)));
    const QColor background(0x20, 0x21, 0x24);
    const QImage closeHovered =
        grab("close-hovered", [&](const QImage &image) { return at(image, closeCorner) != background; });
    EXPECT_EQ(at(closeHovered, closeCorner), QColor(232, 17, 35));
    // The cross is drawn white across the button's middle.
    EXPECT_EQ(at(closeHovered, bar->closeButton()->mapToGlobal(QPoint(23, 16))).lightness() > 200, true);

    ASSERT_TRUE(hover(bar->minimizeButton(), QPoint(23, 16)));
    const QPoint minimiseCorner = bar->minimizeButton()->mapToGlobal(QPoint(2, 2));
    const QImage minimiseHovered =
        grab("minimise-hovered", [&](const QImage &image) {
            return at(image, minimiseCorner) != background && at(image, closeCorner) == background;
        });
    EXPECT_EQ(at(minimiseHovered, minimiseCorner), QColor(0, 100, 182));
    EXPECT_EQ(at(minimiseHovered, closeCorner), background);
}

TEST_F(OnScreen, SettingsMenuInEnglishAndChinese)
{
    QMenu *languages = openMenuOn("Language");
    ASSERT_TRUE(languages);
    const QImage english = grab("menu-english");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(languages->geometry()));
    EXPECT_TRUE(screen.contains(window->titleBar()->settingsMenu()->geometry()));
    window->titleBar()->settingsMenu()->hide();

    // The Chinese entry of the language menu, as a user picks it.
    for (QAction *action : languages->actions())
        if (action->text() == QStringLiteral("中文"))
            action->trigger();
    QMenu *wheel = openMenuOn(QStringLiteral("鼠标滚轮功能"));
    ASSERT_TRUE(wheel);
    grab("menu-chinese");
    QStringList texts;
    for (QAction *action : wheel->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("缩放视频窗口"), QStringLiteral("对焦"), QStringLiteral("变焦")}));
    // The Chinese entries are as wide as their text needs, not clipped.
    for (QAction *action : wheel->actions())
        EXPECT_GE(wheel->actionGeometry(action).width(), wheel->fontMetrics().horizontalAdvance(action->text()));
    window->titleBar()->settingsMenu()->hide();
    window->titleBar()->slotChangeLanguage(nullptr);
}

TEST_F(OnScreen, MaximiseFillsTheScreenWithoutAWindowManager)
{
    const QRect normal = window->geometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    MaximizeButton *button = window->titleBar()->maximizeButton();
    button->click();
    ASSERT_TRUE(waitFor([&] { return window->geometry() == area; }));
    EXPECT_TRUE(button->isMaximized());
    const QImage maximised = grab("maximised");
    // The close button sits at the right end of the screen.
    EXPECT_EQ(window->titleBar()->closeButton()->mapToGlobal(QPoint(46, 0)), QPoint(area.right() + 1, area.top()));
    EXPECT_EQ(at(maximised, QPoint(area.right() - 20, area.top() + 16)), QColor(0x20, 0x21, 0x24));

    button->click();
    const bool restored = waitFor([&] { return window->geometry() == normal; });
    ASSERT_TRUE(restored) << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << "x" << window->geometry().height() << " state " << int(window->windowState());
    EXPECT_FALSE(button->isMaximized());
}

TEST_F(OnScreen, WaitDialogOverTheWindow)
{
    WaitDialog dialog(window.get());
    dialog.setText("Taking a photo...");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(300);
    const QImage image = grab("wait-dialog");
    EXPECT_TRUE(window->geometry().contains(dialog.geometry()));
    // Somewhere in the picture the spinner's blue shows.
    const QRect picture(dialog.findChild<QLabel *>("gif_lab")->mapToGlobal(QPoint(0, 0)), QSize(80, 80));
    int blue = 0;
    for (int y = picture.top(); y <= picture.bottom(); ++y)
        for (int x = picture.left(); x <= picture.right(); ++x)
            blue += image.pixelColor(x, y).blue() > 200 ? 1 : 0;
    EXPECT_GT(blue, 100);
}

namespace {
volatile std::uintptr_t hiddenBlock;

// A block of our own code that nothing points at once this returns (its
// address is kept inverted, where the leak check can't see it).
__attribute__((noinline)) void leakOfOurOwn()
{
    hiddenBlock = ~reinterpret_cast<std::uintptr_t>(std::malloc(48));
}
}  // namespace

// The leak check at exit decides this case: a library loaded and unloaded
// again while a window is up (as the GL driver is) keeps a block in its own
// data, which is not a leak. The same case with VORENTA_TEST_LEAK_OF_OUR_OWN
// set (the test test_app_on_screen_leak_of_our_own) also drops a block of
// ours, which the check must report.
TEST_F(OnScreen, ABlockThatAnUnloadedLibraryHoldsIsNoLeakButOneOfOursIs)
{
    void *library = dlopen(VORENTA_HELD_BLOCK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    auto keep = reinterpret_cast<void (*)()>(dlsym(library, "held_block_keep"));
    ASSERT_TRUE(keep);
    keep();
    EXPECT_EQ(dlclose(library), 0);
    if (qEnvironmentVariableIsSet("VORENTA_TEST_LEAK_OF_OUR_OWN"))
        leakOfOurOwn();
}
