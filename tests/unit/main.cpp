#include "FakeClock.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

int main(int argc, char** argv)
{
#if !defined(_WIN32)
    // Windows runs the real platform, under Wine on an X server of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt wants a private runtime folder; the simulated card keeps its lock there.
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    fakeclock::reset();
    platform::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
