// Closing the main window while a list send keeps retrying must end the send, or the program
// would run on with no window.
#include "GuiFixture.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A server that greets and accepts HELO but refuses every sender for now (451), so a list send
// takes the same entry again and again until it is stopped.
class TRefusingServer {
public:
    TRefusingServer() {
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* peer = FServer.nextPendingConnection()) {
                ++Connections;
                QObject::connect(peer, &QTcpSocket::disconnected, [this] { ++Closed; });
                peer->write("220 localhost ready\r\n");
                QObject::connect(peer, &QTcpSocket::readyRead, [this, peer] { Answer(peer); });
            }
        });
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
    }
    quint16 Port() const { return FServer.serverPort(); }

    int Connections = 0;
    int Closed = 0;
    int Refusals = 0;

private:
    void Answer(QTcpSocket* peer) {
        while (peer->canReadLine()) {
            const QByteArray line = peer->readLine().trimmed().toUpper();
            if (line.startsWith("MAIL FROM")) {
                ++Refusals;
                peer->write("451 try again later\r\n");
            } else if (line.startsWith("AUTH")) {
                peer->write("502 not here\r\n");
            } else if (line == "QUIT") {
                peer->write("221 bye\r\n");
                peer->disconnectFromHost();
            } else {
                peer->write("250 ok\r\n");
            }
        }
    }

    QTcpServer FServer;
};

class Closing : public GuiTest {};

TEST_F(Closing, ClosingTheWindowDuringAListSendStopsTheSend) {
    TRefusingServer server;
    auto window = NewWindow();
    window->sle_server->setText("127.0.0.1");
    window->sle_port->setText(QString::number(server.Port()));
    window->sle_timeout->setText("3000");
    window->sle_from->setText("sender@example.invalid");
    FDialogs.Choose(WriteFile("list.lst", "one@example.invalid\r\ntwo@example.invalid\r\n"));
    Click(window->sb_open);

    // Close once the send is well under way, saying 是 to the question; if the send ran on
    // regardless, stop it late and fail, so the test always ends.
    FDialogs.Answers = {true};
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (server.Refusals >= 2) window->close();
        else closer.start(20);
    });
    closer.start(20);
    EXPECT_TRUE(ClickSendEndingWithin(*window, 15000));
    EXPECT_FALSE(window->Driver().Sending());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("邮件发送被用户中断!"));

    // The connection is closed, and nothing goes on after the close.
    const int refusals = server.Refusals;
    for (int i = 0; i < 250 && server.Closed < server.Connections; ++i) QTest::qWait(20);
    EXPECT_EQ(server.Closed, server.Connections);
    QTest::qWait(200);
    EXPECT_EQ(server.Refusals, refusals);
    EXPECT_EQ(server.Connections, 1);
}

} // namespace
