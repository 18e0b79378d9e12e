// A list send from a table with three merge fields (in the subject, the To name and the body)
// next to the same send from a plain list without fields, to a local sink: merging each row's
// values must not slow a big list down. Rounds alternate (fields, plain, fields, ...) in one run
// on the same sink; the figure that counts is the ratio round by round.
#include "core/SendDriver.h"
#include "bench/support/BenchWindow.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());

    // The same addresses twice: a plain list, and a table that adds a name, a company and a city.
    const std::string plainPath = dir.path().toStdString() + "/list.lst";
    const std::string tablePath = dir.path().toStdString() + "/list.csv";
    {
        std::ofstream plain(plainPath, std::ios::binary), table(tablePath, std::ios::binary);
        table << "邮箱,姓名,公司,城市\r\n";
        for (int i = 0; i < recipients; ++i) {
            plain << BenchAddress(i) << "\r\n";
            table << BenchAddress(i) << ",客户" << i << ",公司" << i % 97 << ",城市" << i % 13 << "\r\n";
        }
    }
    const std::string body = Body2K();
    const std::string fieldBody = "尊敬的{{姓名}}：\r\n贵公司（{{公司}}，{{城市}}）\r\n" + body;
    const std::string plainBody = "尊敬的客户：\r\n贵公司\r\n" + body;

    BenchWindow window;
    window.AimAt(sink.Port(), body, "");
    SendDriver driver(window);
    driver.Journaling = false;

    auto send = [&](bool merge) {
        return [&, merge] {
            window.Edits[TSendEdit::sle_to] = merge ? tablePath : plainPath;
            window.Edits[TSendEdit::sle_subject] = merge ? "{{姓名}}，您好" : "客户，您好";
            window.Edits[TSendEdit::mle_body] = merge ? fieldBody : plainBody;
            driver.LoadAddressList(merge ? tablePath : plainPath);
            Clock clock;
            driver.cb_sendClick();
            if (driver.Counts().Delivered != recipients) std::printf("only %d delivered\n", driver.Counts().Delivered);
            return clock.WallSeconds();
        };
    };
    std::printf("recipients: %d, 2 KB body; target: three fields >= 0.9 x no fields\n", recipients);
    PrintRounds(RunRounds({{"three fields", send(true)}, {"no fields", send(false)}}, rounds), recipients, "msg/s", 1);
    return 0;
}
