#pragma once

#include <string>

// The current local date and time as the user's locale writes them: the short date, a blank,
// the long time; bytes in the system code page.
std::string LocalDateTimeText();
