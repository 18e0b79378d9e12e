#pragma once
// A send window for the driver benchmarks: edits from a table, nothing shown, the event loop
// pumped as the real window does. Header-only.

#include "core/SendDriver.h"
#include "core/SendWindow.h"
#include "platform/Pump.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchWindow : public ISendWindow {
public:
    std::string EditText(TSendEdit edit) const override {
        const auto it = Edits.find(edit);
        return it == Edits.end() ? std::string() : it->second;
    }
    std::vector<std::string> AttachmentItems() const override { return {}; }
    void ShowMessage(const std::string& text) override { std::printf("message box: %s\n", text.c_str()); }
    bool AskYesNo(const std::string& text) override {
        std::printf("question: %s\n", text.c_str());
        return false;
    }
    void SetStatusText(int, const std::string&) override {}
    void SetSendEnabled(bool) override {}
    void SetProgress(int, int) override {}
    void FocusEdit(TSendEdit) override {}
    void ProcessMessages() override { ::ProcessMessages(); }

    // A list send of body to every recipient of the driver's list, through the server at port.
    void AimAt(int port, const std::string& body, const std::string& logFile) {
        Edits[TSendEdit::sle_server] = "127.0.0.1";
        Edits[TSendEdit::sle_port] = std::to_string(port);
        Edits[TSendEdit::sle_timeout] = "30000";
        Edits[TSendEdit::sle_from] = "me@bench.test";
        Edits[TSendEdit::sle_subject] = "bench";
        Edits[TSendEdit::sle_to] = "list.lst";
        Edits[TSendEdit::mle_body] = body;
        Edits[TSendEdit::sle_logfile] = logFile;
    }

    std::map<TSendEdit, std::string> Edits;
};

inline std::string BenchAddress(int i) {
    std::string address = "r";
    address += std::to_string(i);
    address += "@bench.test";
    return address;
}

inline void FillList(SendDriver& driver, int recipients) {
    TStringList& list = driver.EnsureAddressList();
    list.Clear();
    for (int i = 0; i < recipients; ++i) list.Add(BenchAddress(i));
}
