/*
 * Turns the send driver's calls into terminal output and keeps the books behind the summary and
 * the exit status. Outcome files each attempt under its list index as final, pending or stopped,
 * and Finish walks the list against those records to find what got no last word. LeftOut has to
 * run before the first outcome is booked, so that progress includes what an earlier run settled,
 * and ExitStatus relies on the counts Finish leaves behind. Messages for standard error first
 * close the open progress line, which FLineOpen tracks. Questions wait on standard input and
 * InterruptFd together.
 */
#include "cli/TerminalWindow.h"

#include "core/LineRules.h"
#include "core/SendInputs.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

// SetStatusText compares the status with this text byte for byte, so it must stay identical to
// what the driver sends or the refusal gets no line of its own.
const char kLoginRefused[] = "服务器登录验证失败，请确认登录用户与口令正确后再试！";
const char kLeftOutNote[] = "left out: the last run may have delivered it; --resend-unknown sends it again";

// Rounds to the nearest second and lets the hours grow without limit: 3725.4 gives 1:02:05.
std::string Clock(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// An entry as one line shows it: no line break of its own, nothing that would start another line.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing breaks are already gone, so only inner ones turn into spaces. A NUL is replaced
    // too, since it would cut the line short where it is printed as a C string.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return text;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Addresses and replies are bytes in the code page, so they are decoded through it before they go
// into JSON.
QString Q(const std::string& bytes) { return CodePage::ToQString(bytes); }

// Compact form keeps an object on one line, and the flush lets a program reading a pipe see it at
// once.
void PrintJson(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// The redrawn line needs a terminal on standard output; when that is redirected, Lines mode prints
// one line per entry instead.
TerminalWindow::TerminalWindow(std::map<TSendEdit, std::string> edits, std::vector<std::string> attachments, int total,
                               TOutputMode mode)
    : FEdits(std::move(edits)), FAttachments(std::move(attachments)), FTotal(total), FMode(mode),
      FProgressLine(mode == Lines && ::isatty(STDOUT_FILENO) == 1) {}

std::string TerminalWindow::EditText(TSendEdit edit) const {
    const auto it = FEdits.find(edit);
    return it == FEdits.end() ? std::string() : it->second;
}

// The text is remembered in FShown so that Finish does not print the same stop reason again.
void TerminalWindow::ShowMessage(const std::string& text) {
    EndProgressLine();
    FShown.insert(text);
    std::fprintf(stderr, "orvane-send: %s\n", text.c_str());
}

void TerminalWindow::SetStatusText(int panel, const std::string& text) {
    if (panel != 2) return;
    if (text == kLoginRefused && !FLoginRefusalShown) {
        // The reason the send cannot go on: worth a line of its own, not just the status.
        FLoginRefusalShown = true;
        EndProgressLine();
        std::fprintf(stderr, "orvane-send: %s\n", text.c_str());
    }
    FStatus = text;
    // An unforced draw may be skipped by the time limit in ShowProgress; the stored status then
    // appears with the next draw.
    if (FProgressLine) ShowProgress(false);
}

void TerminalWindow::ProcessMessages() { ::ProcessMessages(); }

// position counts from 1. JSON carries the reply and any note side by side, while a text line has
// room for one of them. With a progress line nothing is printed here, so callers must do their
// counting themselves.
void TerminalWindow::Entry(int position, const std::string& address, const char* word, const std::string& reply,
                           const std::string& note) {
    if (FMode == Json) {
        QJsonObject object{{"position", position}, {"address", Q(address)}, {"outcome", word},
                           {"reply", Q(OneLine(reply))}, {"time", QString::fromStdString(UtcNow())}};
        if (!note.empty()) object.insert("note", QString::fromStdString(note));
        PrintJson(object);
        return;
    }
    if (FProgressLine) return;
    // A line says why an entry did not go; a delivery needs no reason.
    const bool delivered = std::string_view(word) == "delivered";
    // A note takes precedence over the reply.
    const std::string detail = !note.empty() ? note : delivered ? std::string() : OneLine(reply);
    std::string line = std::to_string(position) + " " + address + " " + word;
    if (!detail.empty()) line += " (" + detail + ")";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Books one attempt. An attempt that will be retried, or whose outcome has no final word, stays
// pending until a later one settles it; a final one leaves FPending, enters FFinal and raises its
// counter. A negative index means the single address, shown as position 1.
void TerminalWindow::Outcome(const TSendAttempt& attempt, const std::string& reply) {
    const int position = attempt.Index < 0 ? 1 : attempt.Index + 1;
    const std::string address = OneLine(attempt.Recipient);
    const TOutcomeRow& row = OutcomeRow(attempt.Outcome);
    if (row.FinalWord.empty() || attempt.Retried) {
        if (attempt.Outcome == TSendOutcome::Stopped) {
            // The entry in flight when the send was stopped: its line says so.
            FPending.erase(attempt.Index);
            // Finish still counts this entry as not sent, but sees from this set that its line has
            // been written.
            FStopped.insert(attempt.Index);
            Entry(position, address, "stopped", reply);
        } else {
            // A later failure replaces the earlier one, so Finish reports the latest reply.
            FPending[attempt.Index] = {address, reply};
        }
        return;
    }
    FPending.erase(attempt.Index);
    FFinal.insert(attempt.Index);
    // Counter is a pointer to a member of TSendCounts, and null for an outcome that counts
    // nowhere.
    if (row.Counter) ++(FCounts.*row.Counter);
    if (FProgressLine) {
        const int done = FCounts.Delivered + FCounts.Suppressed + FCounts.Failed();
        // The last outcome forces a draw, which the time limit could otherwise swallow: with 100
        // in total and 40 done earlier, that is the 60th of this run.
        ShowProgress(done + FAlreadyDone >= FTotal);
        return;
    }
    // The table's words are string literals, so the view ends in a NUL.
    Entry(position, address, row.FinalWord.data(), reply);
}

void TerminalWindow::Outage(const std::string& cause, int waitMs, int retry) {
    EndProgressLine();
    // Rounds the wait up to whole seconds, so 1500 ms reads as 2 and 1 ms as 1 rather than 0.
    std::fprintf(stderr, "orvane-send: 服务器无法连接：%s；%d 秒后第 %d 次重试\n", OneLine(cause).c_str(),
                 (waitMs + 999) / 1000, retry);
}

void TerminalWindow::OutageOver(int retries) {
    EndProgressLine();
    std::fprintf(stderr, "orvane-send: 经过 %d 次重试后恢复连接\n", retries);
}

void TerminalWindow::LeftOut(const SendDriver& driver) {
    if (FLeftOutDone) return;
    // Set before the journal is looked at, so a call made too early would use up the only pass.
    FLeftOutDone = true;
    const TJournalState& earlier = driver.Resumed();
    if (!earlier.Exists || !driver.AddressList) return;
    for (const auto& [position, outcome] : earlier.Outcomes)
        if (earlier.Settled(position, driver.ResendingUnknown())) ++FAlreadyDone;
    // Unknown entries go out again in this case, so they are not reported as left out.
    if (driver.ResendingUnknown()) return;
    for (const int position : earlier.Unknown()) {
        // The journal may hold positions past the end of the present list, which have no address
        // to show.
        if (position >= driver.AddressList->Count()) continue;
        ++FLeftOutUnknown;
        Entry(position + 1, OneLine(driver.AddressList->Strings(position)),
              OutcomeRow(TSendOutcome::Unknown).FinalWord.data(), {}, kLeftOutNote);
    }
}

void TerminalWindow::Finish(const SendDriver& driver, bool interrupted) {
    // Does nothing if an outcome already triggered it; a send without outcomes gets its left-out
    // entries here.
    LeftOut(driver);
    if (FProgressLine) ShowProgress(true);
    EndProgressLine();
    // A stop that no message box has said yet (three refusals in a row) is said here.
    if (const std::string stop = driver.EarlyStop(); !stop.empty() && !FShown.count(stop) && !interrupted)
        std::fprintf(stderr, "orvane-send: %s\n", stop.c_str());

    // Every entry that got no last word: the one in flight when the send ended, and, unless the
    // user stopped it (a resume goes on from there), every entry never tried.
    const bool list = driver.AddressList && IsListSend(EditText(TSendEdit::sle_to));
    const int count = list ? driver.AddressList->Count() : 1;
    for (int i = 0; i < count; ++i) {
        // A single address is booked under -1, the key Outcome's records use for it.
        const int index = list ? i : -1;
        if (list && (IsBlank(driver.AddressList->Strings(i)) || driver.Resumed().Settled(i, driver.ResendingUnknown())))
            continue;
        if (FFinal.count(index)) continue;
        // Counted before the checks below, so stopped and silently untried entries are in the
        // total as well.
        ++FNotSent;
        if (FStopped.count(index)) continue; // its line is out already
        const auto pending = FPending.find(index);
        if (pending != FPending.end())
            Entry(i + 1, pending->second.first, interrupted ? "stopped" : "not-sent", pending->second.second);
        else if (!interrupted)
            Entry(i + 1, OneLine(list ? driver.AddressList->Strings(i) : EditText(TSendEdit::sle_to)), "not-sent", {});
    }
    Summary();
}

void TerminalWindow::Summary() {
    // Unknown entries left out from the earlier run count as failures of this one, so they also
    // keep ExitStatus from returning 0.
    const int failed = FCounts.Failed() + FLeftOutUnknown;
    std::string line = "发送结束：成功 " + std::to_string(FCounts.Delivered) + " 封，失败 " + std::to_string(failed) +
                       " 封（拒收 " + std::to_string(FCounts.Refused) + "，放弃 " + std::to_string(FCounts.GivenUp) +
                       "，结果未知 " + std::to_string(FCounts.Unknown + FLeftOutUnknown) + "，跳过 " +
                       std::to_string(FCounts.Skipped) + "）";
    if (FNotSent > 0) line += "，未发送 " + std::to_string(FNotSent) + " 封";
    if (FCounts.Suppressed > 0) line += "，已退订未发送 " + std::to_string(FCounts.Suppressed) + " 封";
    if (FMode == Json)
        PrintJson({{"summary", true},
                   {"delivered", FCounts.Delivered},
                   {"failed", failed},
                   {"refused", FCounts.Refused},
                   {"given_up", FCounts.GivenUp},
                   {"unknown", FCounts.Unknown + FLeftOutUnknown},
                   {"skipped", FCounts.Skipped},
                   {"not_sent", FNotSent},
                   {"suppressed", FCounts.Suppressed},
                   {"time", QString::fromStdString(UtcNow())}});
    // The readable line goes to standard error in both modes, leaving standard output to the JSON
    // objects.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// A message fault outranks server trouble, and both outrank the counts.
int TerminalWindow::ExitStatus(const SendDriver& driver) const {
    if (!driver.MessageFault().empty()) return 2;
    if (driver.ServerUnreachable() || driver.LoginRefused() || driver.TlsRefused() || driver.GaveUp()) return 3;
    const bool allDelivered = FCounts.Failed() + FLeftOutUnknown + FNotSent == 0;
    // Nothing may have failed and the total must be reached across runs: of 10 messages, 6
    // delivered earlier, 3 now and 1 suppressed give 0.
    return allDelivered && driver.Resumed().Delivered() + FCounts.Delivered + FCounts.Suppressed >= FTotal ? 0 : 1;
}

// Draws at most once per 200 ms unless forced. Rate and time left use this run's work only, as the
// clock started with this window.
void TerminalWindow::ShowProgress(bool force) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!force && now - FLastDrawn < milliseconds(200)) return;
    FLastDrawn = now;
    const int failed = FCounts.Failed();
    const int done = FCounts.Delivered + failed;
    const double seconds = duration<double>(now - FStart).count();
    const double perMinute = seconds > 0 ? done * 60.0 / seconds : 0;
    const int left = FTotal - FAlreadyDone - done;
    std::string line = "已发送 " + std::to_string(FAlreadyDone + done) + "/" + std::to_string(FTotal) + "  失败 " +
                       std::to_string(failed);
    char rate[64];
    std::snprintf(rate, sizeof rate, "  %.1f 封/分钟", perMinute);
    line += rate;
    // Assumes the pace so far holds: 20 done in 60 seconds with 40 left gives 0:02:00. Nothing
    // done yet means no estimate and no division by zero.
    if (done > 0 && left > 0) line += "  剩余 " + Clock(left * seconds / done);
    if (!FStatus.empty()) line += "  " + FStatus;
    // Back to the start of the line, and clear what a longer line left behind.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    FLineOpen = true;
}

// Harmless when no line is open. The flush puts the line break out before anything that follows on
// standard error.
void TerminalWindow::EndProgressLine() {
    if (!FLineOpen) return;
    std::printf("\n");
    std::fflush(stdout);
    FLineOpen = false;
}

bool TerminalWindow::AskSendQuestion(TSendQuestion question, const std::string& text) {
    // "yes" resumes without sending anybody a second copy unless --resend-unknown says so; "no"
    // starts afresh, a list that went out whole too.
    if (question == TSendQuestion::ResendUnknown && ResendUnknownAnswer) return true;
    // The questions point opposite ways: starting afresh means true for ResendFinished, but false
    // for Resume and ResendUnknown.
    if (ResumeAnswer == "no") return question == TSendQuestion::ResendFinished;
    // ResendFinished is not settled by "yes" and falls through to the terminal.
    if (ResumeAnswer == "yes" && question != TSendQuestion::ResendFinished) return question == TSendQuestion::Resume;
    return AskOnTerminal(text, YesIsDefault(question),
                         question == TSendQuestion::ResendFinished
                             ? "没有终端可以回答：要再发一遍，请用 --resume no。"
                             : "没有终端可以回答：请用 --resume yes 或 --resume no 选择。");
}

bool TerminalWindow::AskYesNo(const std::string& text) { return AskOnTerminal(text, false, "没有终端可以回答。"); }

// Repeats the question until an answer is recognised; only an empty line takes the default.
bool TerminalWindow::AskOnTerminal(const std::string& text, bool yesIsDefault, const std::string& noTerminal) {
    if (::isatty(STDIN_FILENO) != 1) throw Exception(text + "\n" + noTerminal);
    EndProgressLine();
    for (;;) {
        std::fprintf(stderr, "%s %s ", text.c_str(), yesIsDefault ? "[是(回车)/否]" : "[是/否(回车)]");
        std::fflush(stderr);
        // Ctrl-C ends the program here and now, not once the question is answered.
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd, POLLIN, 0}};
            // Without an InterruptFd only the first descriptor is polled. The wait has no time
            // limit.
            const int ready = ::poll(fds, InterruptFd >= 0 ? 2 : 1, -1);
            // A signal makes poll fail with EINTR; going round again then finds the handler's byte
            // in the pipe. Other errors leave the loop and let fgets decide.
            if (ready < 0 && errno != EINTR) break;
            if (InterruptFd >= 0 && (fds[1].revents & POLLIN)) {
                std::fputc('\n', stderr);
                throw EInterrupted();
            }
            // Accepts a hang-up as well as input, so a closed terminal reaches fgets and raises
            // instead of waiting forever.
            if (ready > 0 && fds[0].revents) break;
        }
        char answer[64] = {};
        if (!std::fgets(answer, sizeof answer, stdin)) throw Exception("没有回答");
        const std::string_view a(answer);
        if (a[0] == '\n' || a[0] == '\r') return yesIsDefault;
        // Only the beginning is compared, so "yes" and "Y" both count.
        if (a.rfind("是", 0) == 0 || a[0] == 'y' || a[0] == 'Y') return true;
        if (a.rfind("否", 0) == 0 || a[0] == 'n' || a[0] == 'N') return false;
    }
}
