// What the window shows and does around a send: the connection it sends over, the texts of the
// status bar, the state of Send and Stop.
#include "GuiFixture.h"

#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class Sending : public GuiTest {
protected:
    std::unique_ptr<TFormMain> SingleAddressWindow(uint16_t port) {
        auto window = NewWindow();
        window->sle_server->setText("127.0.0.1");
        window->sle_port->setText(QString::number(port));
        window->sle_user->setText("user");
        window->sle_passwd->setText("secret");
        window->sle_timeout->setText("3000");
        window->sle_from->setText("me@example.invalid");
        window->sle_to->setText("you@example.invalid");
        return window;
    }
};

// A connection left open is reused only by a Send with the settings it was opened with; any
// other server, port, user or password closes it and connects afresh.
TEST_F(Sending, ASendWithOtherServerSettingsClosesTheOpenConnectionAndConnectsAfresh) {
    struct TCase {
        const char* Name;
        QLineEdit* TFormMain::*Edit;
        QString Text; // "" keeps the edit as it is; "PORT" means the second server's port
    };
    const TCase cases[] = {
        {"unchanged", &TFormMain::sle_server, {}},
        {"server", &TFormMain::sle_server, "localhost"},
        {"port", &TFormMain::sle_port, "PORT"},
        {"user", &TFormMain::sle_user, "other"},
        {"password", &TFormMain::sle_passwd, "changed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeSmtpServer first;
        FakeSmtpServer second;
        auto window = SingleAddressWindow(first.Port());
        SendDriver& driver = window->Driver();
        // Left open as a send that ended in a time-out may leave it.
        driver.Smtp1->Host = "127.0.0.1";
        driver.Smtp1->Port = first.Port();
        ASSERT_TRUE(driver.EnsureConnected());

        if (!c.Text.isEmpty())
            (window.get()->*c.Edit)->setText(c.Text == "PORT" ? QString::number(second.Port()) : c.Text);
        Click(window->cb_send);

        const bool reused = c.Text.isEmpty();
        ASSERT_EQ(first.Messages().size() + second.Messages().size(), 1u);
        if (reused) {
            EXPECT_EQ(first.Peer().Connections(), 1);
            EXPECT_NE(first.Received(0).find("DATA\r\n"), std::string::npos);
        } else {
            // The old connection said QUIT before any message went out.
            const std::string old = first.Received(0);
            EXPECT_NE(old.find("QUIT\r\n"), std::string::npos);
            EXPECT_EQ(old.find("MAIL FROM"), std::string::npos);
            const bool otherPort = c.Text == "PORT";
            EXPECT_EQ((otherPort ? second : first).Messages().size(), 1u);
            EXPECT_EQ(first.Peer().Connections(), otherPort ? 1 : 2);
        }
        EXPECT_TRUE(FDialogs.Messages.empty());
    }
}

} // namespace
