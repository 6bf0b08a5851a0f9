#include "test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

// Ctrl+C, `kill` and a logout close the program; a close that then hangs is
// ended by a second one of any of the three, of the same kind or another.
TEST(TerminationSignals, ASecondOneOfAnyKindEndsACloseThatHangs)
{
    for (const int first : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
            QProcess child;
            child.start(QStringLiteral(SIGNAL_CHILD_PATH), QStringList());
            ASSERT_TRUE(child.waitForStarted());
            QByteArray said;
            const auto says = [&](const char *word) {
                return waitFor([&] {
                    said += child.readAllStandardOutput();
                    return said.contains(word) || child.state() == QProcess::NotRunning;
                }) && said.contains(word);
            };
            ASSERT_TRUE(says("up")) << said.toStdString();
            ASSERT_EQ(::kill(pid_t(child.processId()), first), 0);
            ASSERT_TRUE(says("closing")) << said.toStdString();
            ASSERT_EQ(::kill(pid_t(child.processId()), second), 0);
            ASSERT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }, 30000));
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        }
    }
}
