// A program a test starts that says how far it has got on its output
// ("up", "closing"), so that the test waits for that, not for a time.
#pragma once

#include "test_support.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

struct SpeakingChild
{
    SpeakingChild(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted());
    }
    ~SpeakingChild()
    {
        process.kill();
        process.waitForFinished();
    }
    SpeakingChild(const SpeakingChild &) = delete;
    SpeakingChild &operator=(const SpeakingChild &) = delete;
    // Whether it has said `word`, waiting until it does or ends.
    bool says(const char *word)
    {
        return waitFor([&] {
                   said += process.readAllStandardOutput();
                   return said.contains(word) || process.state() == QProcess::NotRunning;
               })
               && said.contains(word);
    }
    bool ends() { return waitFor([&] { return process.state() == QProcess::NotRunning; }, 30000); }

    QProcess process;
    QByteArray said;
};
