#include "platform/DateTimeText.h"

#include "platform/CodePage.h"

#include <QDateTime>
#include <QLocale>

std::string LocalDateTimeText() {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat);
    return CodePage::FromQString(text);
}
