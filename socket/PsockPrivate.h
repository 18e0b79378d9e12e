#pragma once
// What the source files of TPowersock share and nobody else sees: the notification codes of the
// socket and the pending error of the socket layer.

#include "socket/WinsockErrors.h"

namespace psock {

// The notification codes of the socket.
constexpr int FD_READ = 1;
constexpr int FD_ACCEPT = 8;
constexpr int FD_CONNECT = 16;
constexpr int FD_CLOSE = 32;

// The pending error of the socket layer, as a Windows Sockets number. There is one thread, so
// one value serves.
int WSAGetLastError();
void WSASetLastError(int error);
// errno as the pending error.
void TakeErrno();

} // namespace psock
