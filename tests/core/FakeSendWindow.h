#pragma once
// The send driver's window, for tests: edits as a table, the status panels and message boxes
// recorded, and the event loop pumped when the driver asks for pending messages.

#include "core/SendWindow.h"
#include "platform/Pump.h"

#include <map>
#include <string>
#include <vector>

class FakeSendWindow : public ISendWindow {
public:
    FakeSendWindow() {
        Edits[TSendEdit::sle_port] = "25";
        Edits[TSendEdit::sle_timeout] = "5000";
    }
    std::string EditText(TSendEdit edit) const override {
        const auto it = Edits.find(edit);
        return it == Edits.end() ? std::string() : it->second;
    }
    std::vector<std::string> AttachmentItems() const override { return Attachments; }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    // Answers from Answers in order, No when they run out; every question is kept.
    bool AskYesNo(const std::string& text) override {
        Questions.push_back(text);
        if (Answers.empty()) return false;
        const bool answer = Answers.front();
        Answers.erase(Answers.begin());
        return answer;
    }
    void SetStatusText(int panel, const std::string& text) override {
        Panels[panel] = text;
        PanelHistory[panel].push_back(text);
    }
    void SetSendEnabled(bool enabled) override { SendEnabled = enabled; }
    void SetProgress(int done, int total) override { Progress.push_back({done, total}); }
    void FocusEdit(TSendEdit edit) override { Focus.push_back(edit); }
    void ProcessMessages() override { ::ProcessMessages(); }

    std::map<TSendEdit, std::string> Edits;
    std::vector<std::string> Attachments;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::vector<bool> Answers;
    std::string Panels[3];
    std::vector<std::string> PanelHistory[3];
    bool SendEnabled = true;
    std::vector<std::pair<int, int>> Progress;
    std::vector<TSendEdit> Focus;
};
