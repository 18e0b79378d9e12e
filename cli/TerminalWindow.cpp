#include "cli/TerminalWindow.h"

#include "platform/Exceptions.h"
#include "platform/Pump.h"

#include <unistd.h>

namespace {

// The word for an outcome that ends an entry; nullptr for one that does not.
const char* FinalWord(TSendOutcome outcome) {
    switch (outcome) {
    case TSendOutcome::Delivered: return "delivered";
    case TSendOutcome::Refused: return "refused";
    case TSendOutcome::Unknown: return "unknown";
    case TSendOutcome::Skipped: return "skipped";
    case TSendOutcome::GivenUp: return "given-up";
    case TSendOutcome::Deferred:
    case TSendOutcome::MessageFault:
    case TSendOutcome::Stopped: return nullptr;
    }
    return nullptr;
}

const char kLoginRefused[] = "服务器登录验证失败，请确认登录用户与口令正确后再试！";

std::string Clock(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

} // namespace

TerminalWindow::TerminalWindow(std::map<TSendEdit, std::string> edits, std::vector<std::string> attachments, int total)
    : FEdits(std::move(edits)), FAttachments(std::move(attachments)), FTotal(total),
      FProgressLine(::isatty(STDOUT_FILENO) == 1) {}

std::string TerminalWindow::EditText(TSendEdit edit) const {
    const auto it = FEdits.find(edit);
    return it == FEdits.end() ? std::string() : it->second;
}

void TerminalWindow::ShowMessage(const std::string& text) {
    EndProgressLine();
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
    if (FProgressLine) ShowProgress(false);
}

void TerminalWindow::ProcessMessages() { ::ProcessMessages(); }

void TerminalWindow::Outcome(const TSendAttempt& attempt) {
    const char* word = FinalWord(attempt.Outcome);
    if (!word || attempt.Retried) return;
    if (attempt.Outcome == TSendOutcome::Delivered)
        ++FDelivered;
    else
        ++FFailed;
    if (FProgressLine) {
        ShowProgress(FDelivered + FFailed + FAlreadyDone >= FTotal);
        return;
    }
    // The recipient as the log has it: the entry followed by CR LF.
    std::string entry = attempt.Recipient;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    std::printf("%d %s %s\n", attempt.Index < 0 ? 1 : attempt.Index + 1, entry.c_str(), word);
    std::fflush(stdout);
}

void TerminalWindow::ShowProgress(bool force) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!force && now - FLastDrawn < milliseconds(200)) return;
    FLastDrawn = now;
    const int done = FDelivered + FFailed;
    const double seconds = duration<double>(now - FStart).count();
    const double perMinute = seconds > 0 ? done * 60.0 / seconds : 0;
    const int left = FTotal - FAlreadyDone - done;
    std::string line = "已发送 " + std::to_string(FAlreadyDone + done) + "/" + std::to_string(FTotal) + "  失败 " +
                       std::to_string(FFailed);
    char rate[64];
    std::snprintf(rate, sizeof rate, "  %.1f 封/分钟", perMinute);
    line += rate;
    if (done > 0 && left > 0) line += "  剩余 " + Clock(left * seconds / done);
    if (!FStatus.empty()) line += "  " + FStatus;
    // Back to the start of the line, and clear what a longer line left behind.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    FLineOpen = true;
}

void TerminalWindow::EndProgressLine() {
    if (!FLineOpen) return;
    std::printf("\n");
    std::fflush(stdout);
    FLineOpen = false;
}

void TerminalWindow::Finish() {
    if (FProgressLine) ShowProgress(true);
    EndProgressLine();
}

int TerminalWindow::ExitStatus(const TSendCounts& counts, int earlierDelivered, bool serverFailed) const {
    if (serverFailed) return 3;
    return counts.AllDelivered() && earlierDelivered + counts.Delivered >= FTotal ? 0 : 1;
}

bool TerminalWindow::AskSendQuestion(TSendQuestion question, const std::string& text) {
    if (ResumeAnswer == "no") return question == TSendQuestion::ResendFinished;
    if (ResumeAnswer == "yes" && question != TSendQuestion::ResendFinished) return question == TSendQuestion::Resume;
    return AskOnTerminal(text, YesIsDefault(question),
                         question == TSendQuestion::ResendFinished
                             ? "没有终端可以回答：要再发一遍，请用 --resume no。"
                             : "没有终端可以回答：请用 --resume yes 或 --resume no 选择。");
}

bool TerminalWindow::AskYesNo(const std::string& text) { return AskOnTerminal(text, false, "没有终端可以回答。"); }

bool TerminalWindow::AskOnTerminal(const std::string& text, bool yesIsDefault, const std::string& noTerminal) {
    if (::isatty(STDIN_FILENO) != 1) throw Exception(text + "\n" + noTerminal);
    EndProgressLine();
    for (;;) {
        std::fprintf(stderr, "%s %s ", text.c_str(), yesIsDefault ? "[是(回车)/否]" : "[是/否(回车)]");
        std::fflush(stderr);
        char answer[64] = {};
        if (!std::fgets(answer, sizeof answer, stdin)) throw Exception("没有回答");
        const std::string_view a(answer);
        if (a[0] == '\n' || a[0] == '\r') return yesIsDefault;
        if (a.rfind("是", 0) == 0 || a[0] == 'y' || a[0] == 'Y') return true;
        if (a.rfind("否", 0) == 0 || a[0] == 'n' || a[0] == 'N') return false;
    }
}
