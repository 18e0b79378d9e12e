#pragma once
// The exception kinds the system raises or shows, with the framework's own message texts.

#include <exception>
#include <functional>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// Text that is not a number where one is needed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A stream that cannot be read, written or positioned.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A count or value outside its field.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    using Exception::Exception;
};

// printf-style formatting into a std::string, for the message texts above.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "Cannot open file %s" / "Cannot create file %s" with the path as given.
[[noreturn]] void RaiseOpenError(const std::string& path);
[[noreturn]] void RaiseCreateError(const std::string& path);

// The standard exception display: where an exception goes that a handler running inside the event
// loop could not leave to anybody (it must not unwind through the event dispatch). The program
// installs its display at start-up; until then the message goes to standard error.
using TExceptionDisplay = std::function<void(const std::exception&)>;
void SetExceptionDisplay(TExceptionDisplay display);
void ShowException(const std::exception& e);
// Runs action; what it raises goes to the standard exception display and no further. For
// handlers that run inside the event dispatch, which an exception must not unwind.
void RunGuarded(const std::function<void()>& action);
