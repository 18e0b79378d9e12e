// The leak check itself: a leak inside an event handler must be reported, so that no
// suppression can quietly cover the handlers again. A child run of this program leaks in a
// timer handler; LeakSanitizer has to fail it and name the handler's line.
#include "tests/support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <string>

namespace {

const char* const ChildVariable = "ORVANE_LEAK_CHILD";

} // namespace

// Leaks on purpose; runs only as the child of the test below.
TEST(LeakCheckChild, LeaksInsideATimerHandler) {
    if (qEnvironmentVariableIsEmpty(ChildVariable)) GTEST_SKIP() << "run by LeakCheck";
    bool fired = false;
    QTimer::singleShot(0, [&] {
        auto* leaked = new std::string(100, 'L'); // never freed
        fired = !leaked->empty();
    });
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return fired; }));
}

TEST(LeakCheck, ReportsALeakInsideATimerHandler) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "built without the sanitizers";
#endif
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LeakCheckChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_NE(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("ERROR: LeakSanitizer: detected memory leaks")) << out.toStdString();
    EXPECT_TRUE(out.contains("LeakCheckTest.cpp")) << out.toStdString();
}
