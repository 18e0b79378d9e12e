#pragma once
// The transport's error numbers and texts. Failures are numbered and worded as Windows Sockets
// numbers and words them, so that a message reads the same on every platform
// ("10061:Connection refused").

#include <cstdint>

// The Windows Sockets error numbers that the transport itself tests for or sets.
constexpr uint16_t WSAEMFILE = 10024;     // too many open files (or a handle out of range)
constexpr uint16_t WSAEWOULDBLOCK = 10035;
constexpr uint16_t WSAENETRESET = 10052;
constexpr uint16_t WSAECONNABORTED = 10053;
constexpr uint16_t WSAECONNRESET = 10054;
constexpr uint16_t WSAENOTCONN = 10057;
constexpr uint16_t WSAESHUTDOWN = 10058; // a send after the peer has gone (EPIPE)

// Lookup failures, as the Windows resolver numbers them.
constexpr uint16_t WSAHOST_NOT_FOUND = 11001;
constexpr uint16_t WSATRY_AGAIN = 11002;
constexpr uint16_t WSANO_DATA = 11004;

// Numbers above this one are socket errors; below it they are not the transport's to raise.
constexpr int32_t WSABASEERR = 10000;

// A POSIX error with no Windows Sockets counterpart is numbered this much above its own number.
constexpr uint16_t UnmappedErrorBase = 20000;

// One row of the error table: a Windows Sockets error number and its text.
struct TWinsockMessage {
    int32_t Code;
    const char* Text;
};
// The 50 error numbers and texts, and a closing (0, "Unrecognized error code") row.
extern const TWinsockMessage WinsockMessage[51];

// The Windows Sockets number of a POSIX error. Numbers with no counterpart become
// UnmappedErrorBase + the POSIX number, which no row of the table matches
// ("Unknown Error No. 20005").
uint16_t WinsockErrorOf(int posixError);
