#pragma once
// The send driver's window on a terminal: the edits are the settings and options, message boxes
// go to standard error, and progress goes to standard output, as one line kept up to date on a
// terminal or one line per entry otherwise. It counts the outcomes for the exit status.

#include "core/SendDriver.h"
#include "core/SendWindow.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class TerminalWindow : public ISendWindow {
public:
    // total: the messages the send will deliver when all goes well.
    TerminalWindow(std::map<TSendEdit, std::string> edits, std::vector<std::string> attachments, int total);

    std::string EditText(TSendEdit edit) const override;
    std::vector<std::string> AttachmentItems() const override { return FAttachments; }
    void ShowMessage(const std::string& text) override;
    // Asks on the terminal, and raises where nobody can answer.
    bool AskYesNo(const std::string& text) override;
    // "yes" resumes without sending anybody a second copy; "no" starts afresh, a list that went
    // out whole too. Where --resume does not answer a question, it is asked on the terminal.
    bool AskSendQuestion(TSendQuestion question, const std::string& text) override;
    std::string ResumeAnswer = "ask";
    void SetStatusText(int panel, const std::string& text) override;
    void SetSendEnabled(bool) override {}
    // The progress line keeps its own counts, from the outcomes.
    void SetProgress(int, int) override {}
    void FocusEdit(TSendEdit) override {}
    void ProcessMessages() override;
    // Every outcome the driver applies (its OnOutcome).
    void Outcome(const TSendAttempt& attempt);
    // Entries the send may skip as already done, counted into the progress from the start.
    void SetAlreadyDone(int done) { FAlreadyDone = done; }
    // Ends the progress line.
    void Finish();
    // 0 every entry delivered, 1 some not, 3 no connection or login refused.
    // earlierDelivered: what an earlier send that this one resumed had delivered; serverFailed:
    // the driver could not reach the server or its login was refused.
    int ExitStatus(const TSendCounts& counts, int earlierDelivered, bool serverFailed) const;

private:
    // Asks on the terminal, an empty answer giving the default; raises with text and noTerminal
    // where there is no terminal.
    bool AskOnTerminal(const std::string& text, bool yesIsDefault, const std::string& noTerminal);
    void ShowProgress(bool force);
    void EndProgressLine();

    std::map<TSendEdit, std::string> FEdits;
    std::vector<std::string> FAttachments;
    int FTotal;
    int FAlreadyDone = 0;
    int FDelivered = 0;
    int FFailed = 0;
    bool FLoginRefusalShown = false;
    bool FProgressLine;
    bool FLineOpen = false;
    std::string FStatus;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FLastDrawn;
};
