/*
 * Builds message texts, raises the file errors and brings caught exceptions to one display shared
 * by the whole process. RunGuarded catches and passes on to ShowException, which uses the
 * installed display or standard error.
 */
#include "platform/Exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up its argument list, so it gets a copy and the second pass the
    // original.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One byte more for the terminating zero, which is not taken into the result.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

void RaiseOpenError(const std::string& path) {
    throw EFOpenError("Cannot open file " + path);
}

void RaiseCreateError(const std::string& path) {
    throw EFCreateError("Cannot create file " + path);
}

namespace {
// A local static is built on first use, so the display can be set even during static
// initialization.
TExceptionDisplay& Display() {
    static TExceptionDisplay display;
    return display;
}
} // namespace

void SetExceptionDisplay(TExceptionDisplay display) {
    Display() = std::move(display);
}

void ShowException(const std::exception& e) {
    if (Display())
        Display()(e);
    else
        std::fprintf(stderr, "%s\n", e.what());
}

void RunGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}
