#pragma once
// The bulk send driver: one composed message to a single address or to every entry of an
// address list, each with its heading section, over the window's SMTP client. It logs in with
// AUTH LOGIN, retries and reconnects, stops on request, reports progress in the status panels
// and writes every outcome to the log file. No widgets: the window comes in through
// ISendWindow.

#include "app/SendWindow.h"
#include "platform/StringList.h"

#include <cstdint>
#include <memory>
#include <string>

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

    // The Send and Stop clicks. A Send click while a send runs does nothing.
    void cb_sendClick();
    void cb_stopClick();
    bool Sending() const { return FSending; }

private:
    ISendWindow& FWindow;
    bool FSending = false;
    bool FStopRequested = false;
};
