#include "core/AccountQuota.h"

#include "core/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/XdgFolders.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether the provider's limits on the account need its counts (a per-connection limit does not).
bool HasLimits(const TSenderAccount& account) {
    const TAccountLimits& l = account.Limits;
    return l.PerDay > 0 || l.PerHour > 0 || l.PerMinute > 0;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Adds the times of more to times, both oldest first; the same moment twice stays twice, as
// two messages sent in one millisecond are two.
void MergeTimes(std::deque<int64_t>& times, const std::deque<int64_t>& more) {
    if (more.empty()) return;
    const size_t middle = times.size();
    times.insert(times.end(), more.begin(), more.end());
    std::inplace_merge(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(middle), times.end());
}

// The whole of a small file through an open descriptor; false where it cannot be read.
bool ReadAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// An exclusive advisory lock held for its scope; another process's holder makes it wait.
class TLockScope {
public:
    explicit TLockScope(int fd) : FFd(fd) {
        while (::flock(FFd, LOCK_EX) != 0)
            if (errno != EINTR) throw EFCreateError("Cannot lock file: " + std::string(std::strerror(errno)));
    }
    ~TLockScope() { ::flock(FFd, LOCK_UN); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    int FFd;
};

} // namespace

TQuotaStore::TCounts::~TCounts() {
    if (Seen.Fd >= 0) ::close(Seen.Fd);
    if (LockFd >= 0) ::close(LockFd);
}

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

TQuotaStore::TCounts& TQuotaStore::CountsOf(const TSenderAccount& account, bool fresh) {
    auto [it, added] = FCounts.try_emplace(account.QuotaKey());
    TCounts& counts = it->second;
    if (added) {
        counts.Path = PathFor(account);
        counts.ZoneName = account.TimeZone;
        counts.Zone = ZoneOf(account);
        Load(counts);
    } else if (fresh && Changed(counts)) {
        Load(counts);
    }
    if (counts.ZoneName != account.TimeZone) {
        // The account's zone was changed: its day is where the new zone puts it.
        counts.ZoneName = account.TimeZone;
        counts.Zone = ZoneOf(account);
        Load(counts);
    }
    counts.Kept = TimesKept(account.Limits);
    TurnDay(counts, FClock.Now());
    return counts;
}

void TQuotaStore::TurnDay(TCounts& counts, TWallTime now) const {
    if (now >= counts.DayStart && now < counts.NextDay) return;
    const QDate date = QDateTime::fromMSecsSinceEpoch(Ms(now), counts.Zone).date();
    const std::string day = date.toString(Qt::ISODate).toStdString();
    if (day != counts.Day) {
        counts.Day = day;
        counts.Today = counts.PendingDay == day ? counts.Pending : 0;
    }
    counts.DayStart = FromMs(StartOf(date, counts.Zone).toMSecsSinceEpoch());
    counts.NextDay = FromMs(StartOf(date.addDays(1), counts.Zone).toMSecsSinceEpoch());
}

bool TQuotaStore::Changed(const TCounts& counts) {
    struct stat st {};
    if (::stat(counts.Path.c_str(), &st) != 0) return counts.Seen.Fd >= 0;
    const TSeen& seen = counts.Seen;
    return seen.Fd < 0 || st.st_dev != seen.Dev || st.st_ino != seen.Ino || st.st_size != seen.Size ||
           !SameTime(st.st_mtim, seen.Mtime);
}

void TQuotaStore::Load(TCounts& counts) const {
    TSeen& seen = counts.Seen;
    if (seen.Fd >= 0) ::close(seen.Fd);
    seen = TSeen{};
    std::string text;
    struct stat st {};
    const int fd = ::open(counts.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && ReadAll(fd, text)) {
        seen = {fd, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    } else if (fd >= 0) {
        ::close(fd);
        text.clear();
    }

    std::string day;
    int today = 0;
    std::deque<int64_t> times;
    std::istringstream lines(text);
    std::string line;
    if (std::getline(lines, line) && line == kFormatLine) {
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "day") {
                std::string d;
                int count = -1;
                if (words >> d >> count && count >= 0) {
                    day = d;
                    today = count;
                }
            } else if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       word.size() < 16) {
                times.push_back(std::stoll(word));
            }
        }
        std::sort(times.begin(), times.end());
    }
    MergeTimes(times, counts.PendingTimes);
    counts.Recent = std::move(times);
    // The day the file counts may not be the present one: TurnDay below settles that.
    counts.Day = day;
    counts.Today = today;
    counts.DayStart = counts.NextDay = TWallTime{};
    TurnDay(counts, FClock.Now());
    if (counts.Day == day && counts.PendingDay == day) counts.Today += counts.Pending;
}

void TQuotaStore::Save(TCounts& counts) {
    MakeFolders(FFolder);
    if (counts.LockFd < 0) {
        const std::string lockPath = counts.Path.substr(0, counts.Path.size() - std::string_view(".quota").size()) + ".lock";
        counts.LockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (counts.LockFd < 0)
            throw EFCreateError("Cannot create file " + lockPath + "\n" + std::string(std::strerror(errno)));
    }
    const TWallTime now = FClock.Now();
    const TLockScope lock(counts.LockFd);
    // What other processes wrote meanwhile, with this store's unwritten counts on top.
    Load(counts);
    while (counts.Recent.size() > counts.Kept ||
           (!counts.Recent.empty() && counts.Recent.front() <= Ms(now) - kHourMs))
        counts.Recent.pop_front();
    std::string text = std::string(kFormatLine) + "\n";
    text += "day " + counts.Day + " " + std::to_string(counts.Today) + "\n";
    for (int64_t ms : counts.Recent) text += std::to_string(ms) + "\n";
    WriteFileAtomically(counts.Path, text);
    counts.Pending = 0;
    counts.PendingTimes.clear();
    counts.SavedAt = now;
    // Held open as the file this store last wrote; still under the lock, nobody replaced it yet.
    if (counts.Seen.Fd >= 0) ::close(counts.Seen.Fd);
    counts.Seen = TSeen{};
    struct stat st {};
    const int fd = ::open(counts.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        counts.Seen = {fd, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    else if (fd >= 0)
        ::close(fd);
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
    if (!HasLimits(account)) return TWallTime{};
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
    // Without limits the count is only added to what the file holds when it is written, under
    // the lock; a look at the file for every message would be a good part of a fast send's cost.
    TCounts& counts = CountsOf(account, HasLimits(account));
    const TWallTime now = FClock.Now();
    if (counts.PendingDay != counts.Day) {
        counts.PendingDay = counts.Day;
        counts.Pending = 0;
    }
    ++counts.Pending;
    ++counts.Today;
    const int64_t ms = Ms(now);
    // A clock put back leaves later times behind; the times stay in order all the same.
    if (counts.Kept > 0) {
        counts.PendingTimes.insert(std::upper_bound(counts.PendingTimes.begin(), counts.PendingTimes.end(), ms), ms);
        counts.Recent.insert(std::upper_bound(counts.Recent.begin(), counts.Recent.end(), ms), ms);
    }
    if (counts.Kept > 0 || account.Limits.PerDay > 0 || now - counts.SavedAt >= kUnlimitedSaveInterval || now < counts.SavedAt)
        Save(counts);
}

void TQuotaStore::Flush() {
    for (auto& [key, counts] : FCounts)
        if (counts.Pending > 0 || !counts.PendingTimes.empty()) Save(counts);
}
