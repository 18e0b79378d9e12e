// A list send of 5,000 recipients through the send driver to a local sink, next to the same
// messages sent by TNMSMTP directly in the same run.
#include "core/SendDriver.h"
#include "bench/support/SmtpSink.h"
#include "platform/Pump.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

class BenchWindow : public ISendWindow {
public:
    // An edit that was never set reads as empty, so main fills in just the ones it needs.
    std::string EditText(TSendEdit edit) const override {
        const auto it = Edits.find(edit);
        return it == Edits.end() ? std::string() : it->second;
    }
    std::vector<std::string> AttachmentItems() const override { return {}; }
    void ShowMessage(const std::string& text) override { std::printf("message box: %s\n", text.c_str()); }
    void SetStatusText(int, const std::string&) override {}
    void SetSendEnabled(bool) override {}
    void FocusEdit(TSendEdit) override {}
    // The leading :: picks the free function; without it this method would call itself without
    // end.
    void ProcessMessages() override { ::ProcessMessages(); }
    std::map<TSendEdit, std::string> Edits;
};

std::string Address(int i) {
    std::string address = "r";
    address += std::to_string(i);
    address += "@bench.test";
    return address;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 5000;
    SmtpSink sink;
    if (!sink.Running()) return 1;
    QTemporaryDir dir;

    // The raw client: the same messages over one connection.
    TNMSMTP smtp;
    AimAt(smtp, sink);
    // Started before Connect and read after Disconnect, so the raw time includes opening and
    // closing the connection.
    Clock raw;
    smtp.Connect();
    for (int i = 0; i < recipients; ++i) {
        // The same PostMessage is reused, so both lists are cleared first; otherwise each message
        // would keep the earlier recipients and bodies.
        smtp.PostMessage->ToAddress().Clear();
        smtp.PostMessage->ToAddress().Add(Address(i));
        smtp.PostMessage->Body().Clear();
        std::string body = "\r\n\r\n";
        body += Body2K();
        smtp.PostMessage->Body().Add(std::move(body));
        smtp.SendMail();
    }
    smtp.Disconnect();
    const double rawSeconds = raw.WallSeconds();

    BenchWindow window;
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(sink.Port());
    window.Edits[TSendEdit::sle_timeout] = "30000";
    window.Edits[TSendEdit::sle_from] = "me@bench.test";
    window.Edits[TSendEdit::sle_subject] = "bench";
    window.Edits[TSendEdit::sle_to] = "list.lst";
    window.Edits[TSendEdit::mle_body] = Body2K();
    window.Edits[TSendEdit::sle_logfile] = dir.path().toStdString() + "/send.log";
    SendDriver driver(window);
    // Entries go straight into the driver's own list, before the clock starts, so filling it is
    // not part of the measured time.
    TStringList& list = driver.EnsureAddressList();
    for (int i = 0; i < recipients; ++i) list.Add(Address(i));
    Clock clock;
    driver.cb_sendClick();
    const double driverSeconds = clock.WallSeconds();
    // Read before any printing, so the output does not count towards the figures.
    const double driverCpu = clock.CpuSecondsUsed();

    std::printf("recipients: %d, 2 KB body, one connection, log written per entry\n", recipients);
    std::printf("TNMSMTP alone:     %8.0f msg/s  (%.3f s)\n", recipients / rawSeconds, rawSeconds);
    std::printf("through the driver:%8.0f msg/s  (%.3f s)\n", recipients / driverSeconds, driverSeconds);
    // Time is the inverse of rate, so raw seconds go on top: 1.0 s raw against 1.25 s through the
    // driver gives 0.80, below the target.
    std::printf("ratio driver / raw: %.2f (target >= 0.9)\n", rawSeconds / driverSeconds);
    // 1e6 turns seconds into microseconds: 0.5 s of CPU over 5,000 messages is 100 us each.
    std::printf("driver CPU per message: %.1f us\n", driverCpu / recipients * 1e6);
    return 0;
}
