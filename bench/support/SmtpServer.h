#pragma once
// The test suite's aiosmtpd server (Debian's aiosmtpd under /usr/bin/python3), for benchmarks
// that compare two ways of sending against the same real server program. It needs Qt alone: a
// benchmark that includes this compiles tests/support/SmtpServerFixture.cpp in with it.
#include "tests/support/SmtpServerFixture.h"
