#pragma once
// The bulk send driver: one composed message to a single address or to every entry of an
// address list, each with its heading section, over the window's SMTP client. It logs in with
// AUTH LOGIN, retries and reconnects, stops on request, reports progress in the status panels
// and writes every outcome to the log file. No widgets: the window comes in through
// ISendWindow.

#include "core/SendWindow.h"
#include "platform/StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TNMSMTP;

class SendDriver {
public:
    explicit SendDriver(ISendWindow& window);
    ~SendDriver();
    SendDriver(const SendDriver&) = delete;
    SendDriver& operator=(const SendDriver&) = delete;

    // The window's SMTP client, configured once here and owned for the driver's whole life.
    std::unique_ptr<TNMSMTP> Smtp1;
    // Position in AddressList of the entry being sent; -1 before the first.
    int32_t RecipientIndex = -1;
    // The loaded address list and heading file: absent until first loaded, then reused.
    std::unique_ptr<TStringList> AddressList;
    std::unique_ptr<TStringList> HeadingList;
    TStringList& EnsureAddressList();
    TStringList& EnsureHeadingList();

    // The Send and Stop clicks. A Send click while a send runs does nothing. A time-out or port
    // text that is not a number raises EConvertError out of cb_sendClick, Send enabled again.
    void cb_sendClick();
    void cb_stopClick();
    bool Sending() const { return FSending; }

    // Handlers of Smtp1's events.
    void Smtp1Connect();
    void Smtp1Disconnect();
    void Smtp1HostResolved();
    void Smtp1InvalidHost(bool& Handled);
    void Smtp1ConnectionFailed();
    void Smtp1ConnectionRequired(bool& Handled);
    void Smtp1AuthenticationFailed(bool& Handled);
    void Smtp1SendStart();
    void Smtp1RecipientNotFound(const std::string& Recipient);
    void Smtp1Success();
    void Smtp1Failure();

    // Appends one entry to the log file: the time stamp, CR LF, text, CR LF.
    void WriteLog(const std::string& text);
    // Standard base64 of the whole value, however long.
    static std::string EncodeBase64(std::string_view data);
    // The heading of section n of HeadingList: each line preceded by CR LF.
    std::string HeadingSection(int n);
    static bool IsBlank(std::string_view text);

    bool NextRecipient();
    bool EnsureConnected();
    bool SendCurrent();

    // How many times in a row one entry may be refused with a permanent reply before the list
    // moves on, and how many given-up entries in a row stop the send.
    static constexpr int kPermanentFailuresPerEntry = 3;
    static constexpr int kGivenUpEntriesBeforeStop = 3;
    // The shortest time between two connection attempts of a reconnect wait.
    static constexpr int kReconnectSpacingMs = 500;
    static constexpr int kReconnectWaitMs = 5000;

private:
    std::string Text(TSendEdit edit) const { return FWindow.EditText(edit); }
    std::string ToAddressText() const;
    void Configure();
    void FillMessage();
    bool FillServer();
    void RunListLoop();
    void ReconnectWait();
    void PauseFor(int ms);
    void Finish();
    void StopSending(const std::string& why);
    void CountPermanentFailure(int replyNumber);

    ISendWindow& FWindow;
    bool FSending = false;
    bool FStopRequested = false;
    std::string FStopText;
    // Set by Smtp1SendStart: the send that failed had begun talking to the server.
    bool FSendStarted = false;
    // A failure of the message itself (attachment unreadable, header incomplete): retrying
    // cannot help, so the send ends with this text in a message box.
    std::string FMessageFault;
    bool FPassBlank = false;
    int FEntryFailures = 0;
    int32_t FFailingIndex = -2;
    int FGivenUpInARow = 0;
    // Heading sections as [first, last) line ranges, cut once per send.
    std::vector<std::pair<int, int>> FSections;
    bool FSectionsValid = false;
};
