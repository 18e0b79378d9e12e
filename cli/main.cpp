// orvane-send: the headless sender. The same send driver as the window's Send button, behind a
// terminal window, with the message and server taken from options and the stored settings.
#include "cli/SendOptions.h"
#include "cli/TerminalWindow.h"
#include "core/AccountsFile.h"
#include "core/HtmlBody.h"
#include "core/MergeFields.h"
#include "core/SendDriver.h"
#include "core/SendInputs.h"
#include "core/SendSettings.h"
#include "core/LineRules.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Thrown for bad usage and unreadable files; main prints it and exits with 2.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// ---- Ctrl-C ---------------------------------------------------------------------------------
// The handler only writes a byte into a pipe; the event loop, which every wait of a send runs,
// reads it and stops the send there.

int SignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

void CatchInterrupts() {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// ---- Inputs ----------------------------------------------------------------------------------

void LoadLines(TStringList& list, const std::string& path) {
    try {
        list.LoadFromFile(path);
    } catch (const std::exception& e) {
        throw EUsage(e.what());
    }
}

std::string ReadBytes(const std::string& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception& e) {
        throw EUsage(e.what());
    }
}

// The body file's lines, each followed by CR LF, as the body memo holds them.
std::string BodyText(const std::string& path) {
    TStringList lines;
    LoadLines(lines, path);
    return lines.Text();
}

// The password is the file's first line; a file holding nothing but the password works too.
std::string PasswordFrom(const std::string& path) {
    std::string text = ReadBytes(path);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

bool IsCount(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The edits as the driver reads them: the stored settings, then the options over them.
std::map<TSendEdit, std::string> Edits(const TSendOptions& o) {
    std::map<TSendEdit, std::string> edits;
    try {
        edits = ReadStoredSettings();
    } catch (const std::exception& e) {
        throw EUsage(std::string("设置无法读取：") + e.what());
    }
    OverrideSettings(edits, o);
    if (o.PasswordFile) edits[TSendEdit::sle_passwd] = PasswordFrom(*o.PasswordFile);
    if (o.Body) edits[TSendEdit::mle_body] = BodyText(*o.Body);
    if (o.Html) {
        // The page in the code page, its relative pictures found beside it; a --body given as
        // well is its plain part.
        edits[TSendEdit::cmb_bodyformat] = "1";
        try {
            edits[TSendEdit::mle_html] = ReadHtmlFile(*o.Html);
        } catch (const std::exception& e) {
            throw EUsage(e.what());
        }
        const size_t slash = o.Html->rfind('/');
        edits[TSendEdit::sle_htmlfolder] = slash == std::string::npos ? "." : slash == 0 ? "/" : o.Html->substr(0, slash);
        if (o.Body) edits[TSendEdit::mle_plain] = edits[TSendEdit::mle_body];
    }
    if (o.Heading) edits[TSendEdit::sle_header] = *o.Heading;
    if (o.Rate) edits[TSendEdit::sle_rate] = *o.Rate;
    if (o.Interval) edits[TSendEdit::sle_interval] = *o.Interval;
    if (o.Unsubscribe) edits[TSendEdit::sle_unsubscribe] = *o.Unsubscribe;
    if (o.Suppress) edits[TSendEdit::sle_suppress] = *o.Suppress;
    if (o.Pipelining) edits[TSendEdit::chk_pipelining] = *o.Pipelining == "no" ? "0" : "1";
    edits[TSendEdit::sle_to] = o.To ? *o.To : *o.List;
    return edits;
}

void CheckOptions(const TSendOptions& o) {
    if (o.To.has_value() == o.List.has_value()) throw EUsage("请给出 --to ADDR 或 --list FILE 之一");
    // The driver tells a single address from a list file by its "@".
    if (o.To && IsListSend(*o.To)) throw EUsage("--to 需要一个邮件地址: '" + *o.To + "'");
    if (o.List && !IsListSend(*o.List))
        throw EUsage("地址列表文件的路径不能含有 '@': '" + *o.List + "'");
    if (o.Security && *o.Security != "none" && *o.Security != "starttls" && *o.Security != "ssl")
        throw EUsage("--security 只能是 none、starttls 或 ssl");
    if (o.Resume && *o.Resume != "yes" && *o.Resume != "no" && *o.Resume != "ask")
        throw EUsage("--resume 只能是 yes、no 或 ask");
    if (o.Pipelining && *o.Pipelining != "yes" && *o.Pipelining != "no")
        throw EUsage("--pipelining 只能是 yes 或 no");
    if (o.Output && *o.Output != "lines" && *o.Output != "json") throw EUsage("--output 只能是 lines 或 json");
    if (o.GiveUpAfter && !ParseDuration(*o.GiveUpAfter))
        throw EUsage("--give-up-after 需要一段时间，如 90s、30m、2h 或 0: '" + *o.GiveUpAfter + "'");
    if (o.From && o.From->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EUsage("--from 不能含有换行");
    for (const auto* count : {&o.Rate, &o.Interval, &o.Timeout})
        if (*count && !IsCount(**count)) throw EUsage("'" + **count + "' 不是一个非负整数");
    if (o.Port && !IsCount(*o.Port)) throw EUsage("'" + *o.Port + "' is not a valid integer value");
    if (!o.AccountNames.empty() && !o.AccountsFile) throw EUsage("--account 需要 --accounts FILE");
    // The accounts name their own servers and senders.
    if (o.AccountsFile)
        for (const auto& [given, option] : {std::pair{&o.Server, "--server"}, {&o.Port, "--port"}, {&o.Security, "--security"},
                                            {&o.User, "--user"}, {&o.PasswordFile, "--password-file"}, {&o.From, "--from"},
                                            {&o.Name, "--name"}, {&o.Rate, "--rate"}})
            if (given->has_value()) throw EUsage(std::string(option) + " 不能与 --accounts 同用：服务器、发件人和限额写在账户文件中");
    // A path with merge fields names a file per row of a table: each is looked for as its row
    // goes out.
    for (const auto& path : o.Attach)
        if (!(o.List && TMergeText(path).HasFields()) && ::access(path.c_str(), R_OK) != 0)
            throw EUsage("Cannot open file " + path);
}

// The messages a whole send delivers: one per non-blank list line (a table's row), or the one
// address.
int MessageCount(const TSendOptions& o, const TStringList* list) {
    if (o.To || !list) return 1;
    int n = 0;
    for (const auto& line : list->Items())
        if (!IsBlank(line)) ++n;
    return n;
}

std::vector<TSenderAccount> ReadAccountsFileOrSay(const std::string& path) {
    try {
        return ReadAccountsFile(path);
    } catch (const std::exception& e) {
        throw EUsage(e.what());
    }
}

int Run(int argc, char** argv) {
    TSendOptions options;
    std::string error;
    if (!ParseSendOptions(argc, argv, options, error)) throw EUsage(error);
    if (options.Help) {
        std::fputs(SendUsage().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("orvane-send %s\n", ORVANE_VERSION);
        return 0;
    }
    CheckOptions(options);
    auto edits = Edits(options);
    std::vector<TSenderAccount> accounts;
    if (options.AccountsFile) {
        // A bad file is said with its line and what is wrong there.
        accounts = ChooseAccounts(ReadAccountsFileOrSay(*options.AccountsFile), options.AccountNames);
        if (accounts.empty()) throw EUsage("账户文件中没有启用的账户: " + *options.AccountsFile);
        // The inputs are checked against the first account, as the send begins with it.
        edits[TSendEdit::sle_server] = accounts.front().Server;
        edits[TSendEdit::sle_from] = accounts.front().FromAddress;
    }
    TStringList headings;
    if (options.Heading) LoadLines(headings, *options.Heading);

    TerminalWindow window(edits, options.Attach, 1,
                          options.Output.value_or("lines") == "json" ? TerminalWindow::Json : TerminalWindow::Lines);
    SendDriver driver(window);
    if (options.List) {
        // A table (.csv, .xlsx, a .txt file with a header row) or a plain list of addresses.
        std::string summary;
        try {
            summary = driver.LoadAddressList(*options.List);
        } catch (const std::exception& e) {
            throw EUsage(e.what());
        }
        if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
    }
    const auto edit = [&edits](TSendEdit e) { return edits[e]; };
    if (const auto problem = CheckSendInputs(edit, TSendUse::Send))
        throw EUsage(problem->Edit == TSendEdit::sle_server ? problem->Message + " (--server 或程序的设置)" : problem->Message);
    if (IsBlank(edits[TSendEdit::sle_from]))
        throw EUsage("程序的设置中没有回复邮箱（发件人地址）：请用 --from ADDR 给出");
    window.SetTotal(MessageCount(options, driver.AddressList.get()));
    if (options.Heading) driver.EnsureHeadingList().Assign(headings);
    // A field the table has no column for stops here, before the preview or the first message.
    if (const std::string missing = driver.MissingField(); !missing.empty()) throw EUsage(missing);
    if (const std::string empty = driver.EmptyFieldsNote(); !empty.empty()) std::fprintf(stderr, "%s\n", empty.c_str());

    if (options.Test) {
        if (!driver.SendTestMail(*options.Test)) return 1;
        std::printf("测试邮件已发送到 %s\n", options.Test->c_str());
        return 0;
    }
    if (options.Preview) {
        const TPreviewResult result = driver.WritePreview(*options.Preview);
        std::printf("已写入 %d 封邮件（共 %d 封）到 %s\n", result.Written, result.Total, options.Preview->c_str());
        return 0;
    }

    bool interrupted = false;
    CatchInterrupts();
    QSocketNotifier notifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (interrupted) return;
        interrupted = true;
        // A second Ctrl-C ends the program at once; the journal is safe either way.
        ::signal(SIGINT, SIG_DFL);
        driver.cb_stopClick();
    });
    window.ResumeAnswer = options.Resume.value_or("ask");
    window.ResendUnknownAnswer = options.ResendUnknown;
    window.InterruptFd = SignalPipe[0];
    driver.GiveUpAfterMs = *ParseDuration(options.GiveUpAfter.value_or("30m"));
    driver.OnOutcome = [&](const TSendAttempt& attempt) {
        // What a resumed send leaves out is said before its first line.
        window.LeftOut(driver);
        const bool delivered = attempt.Outcome == TSendOutcome::Delivered;
        window.Outcome(attempt, delivered ? driver.Smtp1->Reply().Text() : attempt.Failure.Detail);
    };
    driver.OnOutage = [&](const std::string& cause, int waitMs, int retry) { window.Outage(cause, waitMs, retry); };
    driver.OnOutageOver = [&](int retries) { window.OutageOver(retries); };
    driver.Accounts = accounts;
    // While every account's day is over the send waits, and says so once.
    driver.OnDayIsOver = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    driver.cb_sendClick();
    window.Finish(driver, interrupted);
    if (interrupted) return kExitInterrupted;
    return window.ExitStatus(driver);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QCoreApplication app(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const EInterrupted&) {
        return kExitInterrupted;
    } catch (const EUsage& e) {
        std::fprintf(stderr, "orvane-send: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-send: %s\n", e.what());
        return kExitUsage;
    }
}
