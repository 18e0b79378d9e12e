#include "core/SendJournal.h"

#include "core/AddressTable.h"
#include "core/SendOutcome.h"

#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Streams.h"
#include "platform/XdgFolders.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kFormatLine[] = "orvane send journal 1";
constexpr char kDoneLine[] = "done";
constexpr char kSendingWord[] = "sending";
constexpr char kNotSentWord[] = "not-sent";

// Every part goes in with its length in front, so no two different sends hash the same bytes.
void AddPart(QCryptographicHash& hash, std::string_view part) {
    const std::string length = std::to_string(part.size()) + ":";
    hash.addData(QByteArrayView(length.data(), static_cast<qsizetype>(length.size())));
    hash.addData(QByteArrayView(part.data(), static_cast<qsizetype>(part.size())));
}

void AddLines(QCryptographicHash& hash, const TStringList* lines) {
    if (!lines) {
        AddPart(hash, "-");
        return;
    }
    size_t bytes = 0;
    for (const auto& line : lines->Items()) bytes += line.size();
    AddPart(hash, std::to_string(lines->Count()) + " " + std::to_string(bytes));
    for (const auto& line : lines->Items()) AddPart(hash, line);
}

// A table counts with its header and every cell, each a part of its own, so no two tables whose
// cells differ are the same list however their bytes join.
void AddTable(QCryptographicHash& hash, const TAddressTable& table) {
    AddPart(hash, "table " + std::to_string(table.Columns.size()) + " " + std::to_string(table.Rows.size()));
    for (const auto& name : table.Columns) AddPart(hash, name);
    for (const auto& row : table.Rows)
        for (const auto& cell : row) AddPart(hash, cell);
}

// An attachment counts with its contents, so a changed file is a different message. A file that
// cannot be read counts by its path alone (the send then fails on it anyway).
void AddFile(QCryptographicHash& hash, const std::string& path) {
    AddPart(hash, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        AddPart(hash, "-");
        return;
    }
    QCryptographicHash contents(QCryptographicHash::Sha256);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        contents.addData(QByteArrayView(buffer, n));
    }
    ::close(fd);
    const QByteArray digest = contents.result();
    AddPart(hash, std::string_view(digest.constData(), static_cast<size_t>(digest.size())));
}

// The list file as the system knows it: "list.txt", "./list.txt" and its full path, or a link
// to it, are one list. A path that cannot be resolved (the file gone) counts as typed.
std::string CanonicalPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string canonical(real);
    std::free(real);
    return canonical;
}

bool MakeFolders(const std::string& path) {
    for (size_t k = path.find('/', 1);; k = path.find('/', k + 1)) {
        const std::string part = path.substr(0, k);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (k == std::string::npos) return true;
    }
}

bool ParsePosition(std::string_view text, int& position) {
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    position = value;
    return true;
}

// The length of the file up to and including its last line break.
off_t WholeLinesLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    off_t end = st.st_size;
    char c = 0;
    while (end > 0) {
        if (::pread(fd, &c, 1, end - 1) != 1) return -1;
        if (c == '\n') break;
        --end;
    }
    return end;
}

} // namespace

// ---- The state read back ------------------------------------------------------------------------

int TJournalState::Delivered() const {
    int n = 0;
    for (const auto& [position, outcome] : Outcomes)
        if (outcome == TJournalOutcome::Delivered) ++n;
    return n;
}

std::vector<int> TJournalState::Unknown() const {
    std::vector<int> out;
    for (const auto& [position, outcome] : Outcomes)
        if (outcome == TJournalOutcome::Unknown) out.push_back(position);
    return out;
}

bool TJournalState::Settled(int position, bool resendUnknown) const {
    const auto it = Outcomes.find(position);
    if (it == Outcomes.end()) return false;
    switch (it->second) {
    case TJournalOutcome::Delivered:
    case TJournalOutcome::Refused:
    case TJournalOutcome::Skipped:
    case TJournalOutcome::Suppressed: return true;
    case TJournalOutcome::Unknown: return !resendUnknown;
    case TJournalOutcome::GivenUp: return false;
    }
    return false;
}

// ---- Naming -----------------------------------------------------------------------------------

std::string SendJournal::Folder() { return XdgFolder("XDG_STATE_HOME", ".local/state") + "/orvane"; }

std::string SendJournal::PathFor(const TSendIdentity& id) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    AddPart(hash, "list");
    AddPart(hash, CanonicalPath(id.ListPath));
    AddLines(hash, id.List);
    if (id.Table) AddTable(hash, *id.Table);
    AddPart(hash, "message");
    AddPart(hash, id.Subject);
    AddPart(hash, id.Body);
    AddPart(hash, id.HeadingPath);
    AddLines(hash, id.Headings);
    AddPart(hash, std::to_string(id.Attachments.size()));
    for (const auto& path : id.Attachments) AddFile(hash, path);
    return Folder() + "/" + hash.result().toHex().left(32).toStdString() + ".journal";
}

// ---- Reading ----------------------------------------------------------------------------------

TJournalState SendJournal::Read(const std::string& path) {
    TJournalState state;
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const std::exception&) {
        return state;
    }
    // Only whole lines count: a last line without its line break was torn by a kill.
    const size_t whole = text.rfind('\n');
    if (whole == std::string::npos) return state;
    text.resize(whole + 1);
    bool first = true;
    ForEachLine(text, [&](size_t start, size_t length) {
        const std::string_view line(text.data() + start, length);
        if (first) {
            first = false;
            state.Exists = line == kFormatLine;
            return;
        }
        if (!state.Exists) return;
        if (line == kDoneLine) {
            state.Done = true;
            return;
        }
        const size_t blank = line.find(' ');
        int position = 0;
        if (blank == std::string_view::npos || !ParsePosition(line.substr(0, blank), position)) return;
        const std::string_view word = line.substr(blank + 1);
        if (word == kSendingWord) {
            state.Outcomes[position] = TJournalOutcome::Unknown;
            return;
        }
        if (word == kNotSentWord) {
            state.Outcomes.erase(position);
            return;
        }
        if (const auto outcome = JournalOutcomeOf(word)) state.Outcomes[position] = *outcome;
    });
    return state;
}

// ---- Writing ----------------------------------------------------------------------------------

SendJournal::SendJournal() {
    FSyncTimer.setSingleShot(true);
    QObject::connect(&FSyncTimer, &QTimer::timeout, this, [this] { Sync(); });
}

SendJournal::~SendJournal() { Close(); }

void SendJournal::Open(const std::string& path, bool fresh) {
    Close();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) RaiseCreateError(path);
    // Two sends of one list at once would both mail every entry.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw Exception("另一个发送正在使用发送记录 " + path);
    }
    const off_t keep = fresh ? 0 : WholeLinesLength(fd);
    bool ok = keep >= 0 && ::ftruncate(fd, keep) == 0 && ::lseek(fd, 0, SEEK_END) >= 0;
    if (ok && keep == 0) ok = WriteAll(fd, std::string(kFormatLine) + "\n");
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) {
        ::close(fd);
        RaiseCreateError(path);
    }
    FFd = fd;
    FLength = ::lseek(fd, 0, SEEK_END);
    FPath = path;
    FDirty = false;
    FLastSync = std::chrono::steady_clock::now();
}

void SendJournal::Append(const std::string& line) {
    if (FFd < 0) return;
    // One write per line: a kill can tear only the line being written, never an earlier one.
    if (!WriteAll(FFd, line)) {
        // A disk that filled up in the middle of the line must not leave half of it in front of
        // the next one.
        if (::ftruncate(FFd, FLength) == 0) ::lseek(FFd, FLength, SEEK_SET);
        throw EWriteError("Cannot write file " + FPath);
    }
    FLength += static_cast<off_t>(line.size());
    if (FDirty) return;
    FDirty = true;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FLastSync);
    FSyncTimer.start(since >= kSyncInterval ? std::chrono::milliseconds(0) : kSyncInterval - since);
}

void SendJournal::Sync() {
    FSyncTimer.stop();
    if (FFd < 0 || !FDirty) return;
    FDirty = false;
    FLastSync = std::chrono::steady_clock::now();
    ::fdatasync(FFd);
}

void SendJournal::MarkSending(int position) { Append(std::to_string(position) + " " + kSendingWord + "\n"); }

void SendJournal::MarkNotSent(int position) { Append(std::to_string(position) + " " + kNotSentWord + "\n"); }

void SendJournal::Record(int position, TJournalOutcome outcome) {
    Append(std::to_string(position) + " " + std::string(OutcomeRow(outcome).JournalWord) + "\n");
}

void SendJournal::NoteAccount(const std::string& name) {
    // One line, whatever the name holds.
    std::string word = name;
    for (char& c : word)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    Append("account " + word + "\n");
}

void SendJournal::MarkDone() {
    if (FFd < 0) return;
    Append(std::string(kDoneLine) + "\n");
    Close();
}

void SendJournal::Close() {
    if (FFd < 0) return;
    Sync();
    ::close(FFd);
    FFd = -1;
}
