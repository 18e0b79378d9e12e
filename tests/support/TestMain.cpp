// Test entry point: a Qt application object on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef ORVANE_TEST_WIDGETS
#include <QApplication>
#endif

// Sanitizer settings are compiled in, so they hold however the test is started (ctest, by hand,
// from a debugger). The suppressed allocations are those that system libraries keep for the life
// of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libglib\n"
           "leak:libgobject\n"
           "leak:libdbus\n"
           "leak:libnss_\n"
           "leak:libresolv\n"
           "leak:libxkbcommon\n"
           "leak:libfreetype\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Core\n"
           "leak:libQt6Network\n";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef ORVANE_TEST_WIDGETS
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
