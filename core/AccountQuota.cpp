#include "core/AccountQuota.h"

#include "core/AtomicFile.h"
#include "platform/XdgFolders.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr char kFormatLine[] = "orvane quota 1";
constexpr int64_t kHourMs = 3600 * 1000;

int64_t Ms(TWallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
TWallTime FromMs(int64_t ms) { return TWallTime(std::chrono::milliseconds(ms)); }

bool MakeFolders(const std::string& path) {
    for (size_t k = path.find('/', 1);; k = path.find('/', k + 1)) {
        const std::string part = path.substr(0, k);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (k == std::string::npos) return true;
    }
}

// Midnight at the start of date in zone; where the clocks jump over midnight that day, the
// first hour that exists.
QDateTime StartOf(QDate date, const QTimeZone& zone) {
    for (int hour = 0; hour < 3; ++hour)
        if (QDateTime start(date, QTime(hour, 0), zone); start.isValid()) return start;
    return QDateTime(date, QTime(3, 0), zone);
}

} // namespace

TQuotaStore::TQuotaStore(const TSendClock& clock, std::string folder)
    : FClock(clock), FFolder(folder.empty() ? DefaultFolder() : std::move(folder)) {}

TQuotaStore::~TQuotaStore() {
    try {
        Flush();
    } catch (...) {
        // Counts of accounts without limits only; nothing rests on them.
    }
}

std::string TQuotaStore::DefaultFolder() { return XdgFolder("XDG_STATE_HOME", ".local/state") + "/orvane/quota"; }

std::string TQuotaStore::PathFor(const TSenderAccount& account) const {
    const std::string key = account.QuotaKey();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(key.data(), static_cast<qsizetype>(key.size())), QCryptographicHash::Sha256);
    return FFolder + "/" + digest.toHex().left(24).toStdString() + ".quota";
}

QTimeZone TQuotaStore::ZoneOf(const TSenderAccount& account) {
    if (!account.TimeZone.empty()) {
        QTimeZone zone(QByteArray::fromStdString(account.TimeZone));
        if (zone.isValid()) return zone;
    }
    return QTimeZone::systemTimeZone();
}

size_t TQuotaStore::TimesKept(const TAccountLimits& limits) {
    return static_cast<size_t>(std::max(limits.PerHour, limits.PerMinute));
}

TQuotaStore::TCounts& TQuotaStore::CountsOf(const TSenderAccount& account) {
    auto [it, added] = FCounts.try_emplace(account.QuotaKey());
    TCounts& counts = it->second;
    if (added) {
        counts.Path = PathFor(account);
        counts.ZoneName = account.TimeZone;
        counts.Zone = ZoneOf(account);
        Load(counts);
    } else if (counts.ZoneName != account.TimeZone) {
        // The account's zone was changed: its day is where the new zone puts it.
        counts.ZoneName = account.TimeZone;
        counts.Zone = ZoneOf(account);
        counts.DayStart = counts.NextDay = TWallTime{};
    }
    TurnDay(counts, FClock.Now());
    return counts;
}

void TQuotaStore::TurnDay(TCounts& counts, TWallTime now) const {
    if (now >= counts.DayStart && now < counts.NextDay) return;
    const QDate date = QDateTime::fromMSecsSinceEpoch(Ms(now), counts.Zone).date();
    const std::string day = date.toString(Qt::ISODate).toStdString();
    if (day != counts.Day) {
        counts.Day = day;
        counts.Today = 0;
        counts.Dirty = true;
    }
    counts.DayStart = FromMs(StartOf(date, counts.Zone).toMSecsSinceEpoch());
    counts.NextDay = FromMs(StartOf(date.addDays(1), counts.Zone).toMSecsSinceEpoch());
}

void TQuotaStore::Load(TCounts& counts) const {
    std::ifstream file(counts.Path, std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line) || line != kFormatLine) return;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "day") {
            std::string day;
            int count = -1;
            if (words >> day >> count && count >= 0) {
                counts.Day = day;
                counts.Today = count;
            }
        } else if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   word.size() < 16) {
            counts.Recent.push_back(std::stoll(word));
        }
    }
    std::sort(counts.Recent.begin(), counts.Recent.end());
}

void TQuotaStore::Save(TCounts& counts) {
    std::string text = std::string(kFormatLine) + "\n";
    text += "day " + counts.Day + " " + std::to_string(counts.Today) + "\n";
    for (int64_t ms : counts.Recent) text += std::to_string(ms) + "\n";
    MakeFolders(FFolder);
    WriteFileAtomically(counts.Path, text);
    counts.Dirty = false;
    counts.SavedAt = FClock.Now();
}

int TQuotaStore::SentToday(const TSenderAccount& account) { return CountsOf(account).Today; }

int TQuotaStore::SentWithin(const TSenderAccount& account, std::chrono::seconds window) {
    const TCounts& counts = CountsOf(account);
    const int64_t since = Ms(FClock.Now()) - std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
    return static_cast<int>(counts.Recent.end() - std::upper_bound(counts.Recent.begin(), counts.Recent.end(), since));
}

bool TQuotaStore::DayIsFull(const TSenderAccount& account) {
    return account.Limits.PerDay > 0 && CountsOf(account).Today >= account.Limits.PerDay;
}

TWallTime TQuotaStore::NextDayBegins(const TSenderAccount& account) { return CountsOf(account).NextDay; }

TWallTime TQuotaStore::MaySendAt(const TSenderAccount& account) {
    const TAccountLimits& limits = account.Limits;
    // Free now reads as the earliest time there is: a clock read here again would be later than
    // the caller's reading of now, and the account would seem to wait for nothing.
    if (limits.PerDay <= 0 && limits.PerHour <= 0 && limits.PerMinute <= 0) return TWallTime{};
    const TWallTime now = FClock.Now();
    const TCounts& counts = CountsOf(account);
    TWallTime at{};
    if (limits.PerDay > 0 && counts.Today >= limits.PerDay) at = std::max(at, counts.NextDay);
    // Within any window, at most limit messages: the next may go a window after the limit-th
    // latest one.
    const auto window = [&](int limit, int64_t windowMs) {
        if (limit <= 0 || counts.Recent.size() < static_cast<size_t>(limit)) return;
        const int64_t nth = counts.Recent[counts.Recent.size() - static_cast<size_t>(limit)];
        if (nth + windowMs > Ms(now)) at = std::max(at, FromMs(nth + windowMs));
    };
    window(limits.PerHour, kHourMs);
    window(limits.PerMinute, 60 * 1000);
    return at;
}

void TQuotaStore::Record(const TSenderAccount& account) {
    TCounts& counts = CountsOf(account);
    const TWallTime now = FClock.Now();
    ++counts.Today;
    counts.Dirty = true;
    const size_t kept = TimesKept(account.Limits);
    // A clock put back leaves later times behind; the times stay in order all the same.
    if (kept > 0) counts.Recent.insert(std::upper_bound(counts.Recent.begin(), counts.Recent.end(), Ms(now)), Ms(now));
    while (counts.Recent.size() > kept || (!counts.Recent.empty() && counts.Recent.front() <= Ms(now) - kHourMs))
        counts.Recent.pop_front();
    if (kept > 0 || account.Limits.PerDay > 0 || now - counts.SavedAt >= kUnlimitedSaveInterval || now < counts.SavedAt)
        Save(counts);
}

void TQuotaStore::Flush() {
    for (auto& [key, counts] : FCounts)
        if (counts.Dirty) Save(counts);
}
