/*
 * Writes moments as text in two ways: for the user, by the system locale through Qt, and for mail
 * headers, by a fixed pattern that no locale setting changes. Both use local time.
 */
#include "platform/DateTimeText.h"

#include "platform/CodePage.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

std::string LocalDateTimeText() {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat);
    return CodePage::FromQString(text);
}

std::string MailDateText(std::time_t moment) {
    // Indexed by tm_wday, where Sunday is 0, and by tm_mon, where January is 0. The names are
    // spelled out because strftime would take them from the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (!::localtime_r(&moment, &local)) return {};
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is taken off before the split into hours and minutes: -12600 seconds are -210
    // minutes, then 210 gives 3 and 30, written "-0330".
    const long offset = std::labs(offsetMinutes);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string MailDateText() { return MailDateText(std::time(nullptr)); }
