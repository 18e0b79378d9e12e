#pragma once
// Points an SMTP client of a test at a server on this machine.

#include "smtp/NMsmtp.h"

#include <cstdint>

inline void PointAt(TNMSMTP& smtp, int port, int32_t timeOut = 10000) {
    smtp.Host = "127.0.0.1";
    smtp.Port = port;
    smtp.TimeOut = timeOut;
}
