// Test entry point: a Qt application object on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#ifdef ORVANE_TEST_WIDGETS
#include <QApplication>
#endif

// Sanitizer settings are compiled in, so they hold however the test is started (ctest, by hand,
// from a debugger). Suppressed are only the allocations that libraries which the program calls
// make inside themselves and keep for the life of the process: font, keyboard and name-service
// tables (glib's are known by glib's allocators). No library that dispatches events is named, by
// library or by function: every click, socket, timer and lookup handler runs with Qt's and
// glib's event dispatch beneath it on the stack, and a suppression matching those frames would
// hide every leak in a handler.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libfreetype\n"
           "leak:libxkbcommon\n"
           "leak:libdbus\n"
           "leak:libnss_\n"
           "leak:libresolv\n"
           "leak:g_malloc\n"
           "leak:g_realloc\n"
           "leak:g_slice_alloc\n";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Every list send keeps a journal under the state folder. Tests running side by side with
    // the same list and message would otherwise share one journal (and its lock) in the user's
    // own folder; each test process gets a folder of its own instead. Tests that need a
    // particular folder still set their own.
    QTemporaryDir stateHome;
    if (stateHome.isValid()) qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome.path()));
#ifdef ORVANE_TEST_WIDGETS
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
