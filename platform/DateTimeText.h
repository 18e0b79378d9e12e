#pragma once

#include <ctime>
#include <string>

// The current local date and time as the user's locale writes them: the short date, a blank,
// the long time; bytes in the system code page.
std::string LocalDateTimeText();

// A moment as a mail Date header writes it (RFC 5322): "Tue, 15 Dec 2026 14:03:07 +0800", in
// local time with its offset from UTC, with English day and month names whatever the locale.
std::string MailDateText(std::time_t moment);
// The current moment in that form.
std::string MailDateText();
