// Every test program runs inside an application object, so that tests can post to the main
// thread; the shell's tests get a widget application on the offscreen platform to drive
// windows, the other layers' tests a core application and no widgets.
#include <gtest/gtest.h>

#ifdef CORVANE_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
