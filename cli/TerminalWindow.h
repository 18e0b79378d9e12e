#pragma once
// The send driver's window on a terminal: the edits are the settings and options, message boxes
// go to standard error, and progress goes to standard output, as one line kept up to date on a
// terminal, one line per entry otherwise, or one JSON object per entry. It counts the outcomes
// for the exit status and the summary that ends every run.

#include "core/SendDriver.h"
#include "core/SendWindow.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class TerminalWindow : public ISendWindow {
public:
    enum TOutputMode { Lines, Json };

    // total: the messages the send will deliver when all goes well.
    TerminalWindow(std::map<TSendEdit, std::string> edits, std::vector<std::string> attachments, int total,
                   TOutputMode mode = Lines);
    // The messages of the whole send, once the list is loaded.
    void SetTotal(int total) { FTotal = total; }

    std::string EditText(TSendEdit edit) const override;
    std::vector<std::string> AttachmentItems() const override { return FAttachments; }
    void ShowMessage(const std::string& text) override;
    // Asks on the terminal, and raises where nobody can answer.
    bool AskYesNo(const std::string& text) override;
    // "yes" resumes without sending anybody a second copy; "no" starts afresh, a list that went
    // out whole too. Where --resume does not answer a question, it is asked on the terminal.
    bool AskSendQuestion(TSendQuestion question, const std::string& text) override;
    std::string ResumeAnswer = "ask";
    bool ResendUnknownAnswer = false;
    // Read while a question waits for its answer: a byte there is Ctrl-C, which ends the
    // program at once (EInterrupted).
    int InterruptFd = -1;
    void SetStatusText(int panel, const std::string& text) override;
    void SetSendEnabled(bool) override {}
    // The progress line keeps its own counts, from the outcomes.
    void SetProgress(int, int) override {}
    void FocusEdit(TSendEdit) override {}
    void ProcessMessages() override;
    // Every outcome the driver applies (its OnOutcome); reply: what the server answered last.
    void Outcome(const TSendAttempt& attempt, const std::string& reply);
    // An outage began, or ended after retries attempts: one line each on standard error.
    void Outage(const std::string& cause, int waitMs, int retry);
    void OutageOver(int retries);
    // The entries an earlier run settled, which this one leaves out; the unknown ones are named,
    // since the last run may or may not have delivered them. Call once the driver has opened its
    // journal (at its first outcome, or at the end of a send that had none).
    void LeftOut(const SendDriver& driver);
    // Ends the run: names the entries that got no last word (not sent, or still waiting when it
    // stopped), ends the progress line and writes the summary. interrupted: Ctrl-C ended it.
    // Call ExitStatus after it.
    void Finish(const SendDriver& driver, bool interrupted);
    // 0 every entry delivered, 1 some not, 2 the message could not be made, 3 the server could
    // not be reached, refused the certificate or the login, or was given up on.
    int ExitStatus(const SendDriver& driver) const;

private:
    void Entry(int position, const std::string& address, const char* word, const std::string& reply,
               const std::string& note = {});
    void Summary();
    // Asks on the terminal, an empty answer giving the default; raises with text and noTerminal
    // where there is no terminal.
    bool AskOnTerminal(const std::string& text, bool yesIsDefault, const std::string& noTerminal);
    void ShowProgress(bool force);
    void EndProgressLine();

    std::map<TSendEdit, std::string> FEdits;
    std::vector<std::string> FAttachments;
    int FTotal;
    TOutputMode FMode;
    int FAlreadyDone = 0;
    bool FLeftOutDone = false;
    // This run's last words, by position in the list (-1 for a single address).
    std::set<int> FFinal;
    // The entries that had an attempt without a last word yet, with the failure of it.
    std::map<int, std::pair<std::string, std::string>> FPending; // position -> (address, reply)
    // The entries whose line said they were stopped in flight.
    std::set<int> FStopped;
    // Entries of the send that got no last word, counted when the run ends.
    int FNotSent = 0;
    TSendCounts FCounts;
    int FLeftOutUnknown = 0;
    std::set<std::string> FShown;
    bool FLoginRefusalShown = false;
    bool FProgressLine;
    bool FLineOpen = false;
    std::string FStatus;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FLastDrawn;
};

// Ctrl-C at a question: the program ends at once with 130.
class EInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};
