#include "termination_signals.h"
#include "speaking_child.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct SignalChild : SpeakingChild
{
    explicit SignalChild(const QStringList &arguments = {})
        : SpeakingChild(QStringLiteral(SIGNAL_CHILD_PATH), arguments)
    {
    }
    bool send(int number) { return ::kill(pid_t(process.processId()), number) == 0; }
};

} // namespace

// systemd stops a session with SIGTERM and at once SIGHUP: signals that come
// together are one request to close, and the close runs to its end.
TEST(TerminationSignals, ThoseThatComeTogetherAreOneRequestAndTheCloseRuns)
{
    for (const auto &pair : {std::make_pair(SIGTERM, SIGHUP), std::make_pair(SIGINT, SIGINT)}) {
        SCOPED_TRACE(std::to_string(pair.first) + " with " + std::to_string(pair.second));
        SignalChild child({QStringLiteral("300")});
        ASSERT_TRUE(child.says("up")) << child.said.toStdString();
        ASSERT_TRUE(child.send(pair.first) && child.send(pair.second));
        EXPECT_TRUE(child.says("closed")) << child.said.toStdString();
        ASSERT_TRUE(child.ends());
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.process.exitCode(), 0);
    }
}

// Ctrl+C, `kill` and a logout close the program; a close that then hangs is
// ended at once by another one of any of the three, of the same kind or
// another, that comes a while after the first.
TEST(TerminationSignals, ASecondOneLaterOfAnyKindEndsACloseThatHangs)
{
    for (const auto &pair : {std::make_pair(SIGINT, SIGTERM), std::make_pair(SIGTERM, SIGHUP),
                             std::make_pair(SIGHUP, SIGINT), std::make_pair(SIGINT, SIGINT)}) {
        SCOPED_TRACE(std::to_string(pair.first) + " then " + std::to_string(pair.second));
        SignalChild child;
        ASSERT_TRUE(child.says("up")) << child.said.toStdString();
        ASSERT_TRUE(child.send(pair.first));
        ASSERT_TRUE(child.says("closing")) << child.said.toStdString();
        // The child took the first signal before it said "closing": past
        // the grace on this side, it is past it there too.
        EXPECT_FALSE(waitFor([&] { return child.process.state() == QProcess::NotRunning; },
                             kCloseRequestGraceMs + 50));
        ASSERT_TRUE(child.send(pair.second));
        ASSERT_TRUE(child.ends());
        EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
    }
}
