#pragma once
// What the send driver needs of the main window. The window adapts its widgets to this; tests
// give the driver a fake.

#include <string>
#include <vector>

// The edits the driver reads, by their design names; a check box reads "1" when it is checked,
// "0" when not.
enum class TSendEdit {
    sle_to,
    sle_cc,
    sle_bcc,
    sle_subject,
    mle_body,
    sle_server,
    sle_port,
    sle_user,
    sle_passwd,
    sle_timeout,
    sle_name,
    sle_from,
    sle_logfile,
    chk_pipelining,
    cmb_security, // the index of the chosen security as text: "0" none, "1" STARTTLS, "2" SSL/TLS
    sle_certpin,
    sle_header,
    sle_rate,
    sle_interval,
    // The body's format: "1" HTML, anything else plain text (mle_body).
    cmb_bodyformat,
    // The HTML body (bytes of the code page) and the folder its relative picture paths start at.
    mle_html,
    sle_htmlfolder,
    // The plain part of an HTML body where the user gives one; empty for one made from the HTML.
    mle_plain,
    // 退订方式: a mailto address and/or an https link, blank-separated; empty for none.
    sle_unsubscribe,
    // The suppression list's file: its addresses are never mailed; empty for none.
    sle_suppress,
};

// The questions a send asks before it starts, so that a window can give each its safe default
// and a window without a user can answer each as it was told.
enum class TSendQuestion {
    Resume,         // go on where an unfinished send of this list and message left off?
    ResendUnknown,  // send again to the entries whose outcome is unknown?
    ResendFinished, // send a list and message that went out whole once more?
};

// The answer Enter gives: the one that mails nobody a second time. Going on with an unfinished
// send is that answer; starting over is not.
constexpr bool YesIsDefault(TSendQuestion question) { return question == TSendQuestion::Resume; }

class ISendWindow {
public:
    virtual ~ISendWindow() = default;
    // The edit's text as bytes in the system code page; the memo's lines end with CR LF.
    virtual std::string EditText(TSendEdit edit) const = 0;
    // The items of lb_attach, in list order.
    virtual std::vector<std::string> AttachmentItems() const = 0;
    // A modal message box with an OK button, captioned with the application title.
    virtual void ShowMessage(const std::string& text) = 0;
    // A modal question with Yes (是) and No (否); true on Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // One of the send's own questions; a window without its own way of asking asks AskYesNo.
    virtual bool AskSendQuestion(TSendQuestion, const std::string& text) { return AskYesNo(text); }
    // Panel 0, 1 or 2 of the status bar.
    virtual void SetStatusText(int panel, const std::string& text) = 0;
    virtual void SetSendEnabled(bool enabled) = 0;
    // The progress of a list send: done of total entries. A total of 0 hides it.
    virtual void SetProgress(int done, int total) = 0;
    virtual void FocusEdit(TSendEdit edit) = 0;
    // Handles the window messages waiting in the queue and returns.
    virtual void ProcessMessages() = 0;
};
