/*
 * PeerScript calls append steps to a list, and ScriptedPeer plays one such list per accepted
 * connection, driven by Qt events. Input raises readyRead, which buffers the bytes and then runs
 * steps until one has to wait for more input or for a timer. Accept copies the script, so a
 * connection's steps must be added before it is accepted. Nothing moves unless the event loop
 * runs, which WaitFor does for a test. Mismatches are recorded in a list and do not stop the
 * script. The two classes at the end use raw sockets to hold ports that refuse or ignore a
 * connect.
 */
#include "tests/support/ScriptedPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

// ---------------------------------------------------------------------------------------------
// PeerScript

PeerScript& PeerScript::Add(Step step) {
    FSteps.push_back(std::move(step));
    return *this;
}

PeerScript& PeerScript::Send(std::string bytes) {
    return Add({Step::Kind::Send, std::move(bytes), 0, 0, {}});
}

PeerScript& PeerScript::SendPieces(std::string bytes, size_t pieceSize, int gapMs) {
    // A size of 0 would never move the loop below forward.
    if (pieceSize == 0) pieceSize = 1;
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        // The gap goes between pieces, not before the first: "hello" with pieceSize 2 becomes Send
        // "he", Pause, Send "ll", Pause, Send "o".
        if (at > 0 && gapMs > 0) Pause(gapMs);
        Send(bytes.substr(at, pieceSize));
    }
    return *this;
}

PeerScript& PeerScript::Pause(int ms) {
    return Add({Step::Kind::Pause, {}, 0, ms, {}});
}

PeerScript& PeerScript::ExpectLine(std::string line) {
    return Add({Step::Kind::ExpectLine, std::move(line), 0, 0, {}});
}

PeerScript& PeerScript::ExpectAnyLine() {
    return Add({Step::Kind::ExpectAnyLine, {}, 0, 0, {}});
}

PeerScript& PeerScript::ExpectUntil(std::string terminator) {
    return Add({Step::Kind::ExpectUntil, std::move(terminator), 0, 0, {}});
}

PeerScript& PeerScript::ExpectBytes(size_t count) {
    return Add({Step::Kind::ExpectBytes, {}, count, 0, {}});
}

PeerScript& PeerScript::Reply(std::string line, std::string reply) {
    ExpectLine(std::move(line));
    return Send(std::move(reply));
}

PeerScript& PeerScript::RespondToLines(Responder responder) {
    return Add({Step::Kind::Respond, {}, 0, 0, std::move(responder)});
}

PeerScript& PeerScript::Close() {
    return Add({Step::Kind::Close, {}, 0, 0, {}});
}

PeerScript& PeerScript::Reset() {
    return Add({Step::Kind::Reset, {}, 0, 0, {}});
}

PeerScript& PeerScript::StopReading() {
    return Add({Step::Kind::StopReading, {}, 0, 0, {}});
}

PeerScript& PeerScript::ResumeReading() {
    return Add({Step::Kind::ResumeReading, {}, 0, 0, {}});
}

// ---------------------------------------------------------------------------------------------
// ScriptedPeer

struct ScriptedPeer::Connection {
    int index = 0;
    std::unique_ptr<QTcpSocket> socket;
    PeerScript script;
    // Index of the step to run next; it equals the number of steps once the script has ended.
    size_t step = 0;
    std::string received;   // everything, for the test to inspect
    std::string unconsumed; // what the Expect steps have not taken yet
    // While this is set, Advance returns at once, so input that arrives during a pause is buffered
    // but runs no step.
    bool pausing = false;
    bool reading = true;
    bool gone = false; // the peer closed or reset its own end
    bool clientClosed = false;
};

ScriptedPeer::ScriptedPeer() : FServer(std::make_unique<QTcpServer>()) {
    if (!FServer->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("scripted peer: cannot listen on 127.0.0.1");
    QObject::connect(FServer.get(), &QTcpServer::newConnection, this, [this] { Accept(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Aborting can emit disconnected, whose handler writes to the connection record, so this
    // happens while the records still exist.
    for (auto& c : FConnections)
        if (c->socket) c->socket->abort();
}

uint16_t ScriptedPeer::Port() const {
    return FServer->serverPort();
}

PeerScript& ScriptedPeer::Script(int connection) {
    // Growing the list may move the scripts, so a reference from an earlier call must not be kept
    // across a call with a higher number.
    if (static_cast<size_t>(connection) >= FScripts.size())
        FScripts.resize(static_cast<size_t>(connection) + 1);
    return FScripts[static_cast<size_t>(connection)];
}

void ScriptedPeer::StopListening() {
    FServer->close();
}

void ScriptedPeer::CloseSoon(int connection) {
    if (connection < 0 || connection >= Connections()) return;
    // The pointer stays valid until the timer fires: the list holds unique_ptrs, so accepting more
    // connections moves the pointers and not the records.
    Connection* c = FConnections[static_cast<size_t>(connection)].get();
    // After the responder's reply, which is written when the responder has returned.
    QTimer::singleShot(0, this, [c] {
        if (c->gone) return;
        c->socket->disconnectFromHost();
        c->gone = true;
    });
}

std::string ScriptedPeer::Received(int connection) const {
    if (connection < 0 || connection >= Connections()) return std::string();
    return FConnections[static_cast<size_t>(connection)]->received;
}

bool ScriptedPeer::Finished(int connection) const {
    if (connection < 0 || connection >= Connections()) return false;
    const Connection& c = *FConnections[static_cast<size_t>(connection)];
    // A connection without a script counts as finished from the start (0 >= 0); one not yet
    // accepted does not.
    return c.step >= c.script.Steps().size();
}

bool ScriptedPeer::ClientClosed(int connection) const {
    if (connection < 0 || connection >= Connections()) return false;
    return FConnections[static_cast<size_t>(connection)]->clientClosed;
}

void ScriptedPeer::Accept() {
    // Several connections may be pending when the signal is handled, so all of them are drained
    // here.
    while (QTcpSocket* accepted = FServer->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->index = Connections();
        c->socket.reset(accepted);
        // The socket arrives as a child of the server; without a parent, the unique_ptr is its
        // sole owner.
        accepted->setParent(nullptr);
        // Without this, the kernel could hold back a small piece until the one before it is
        // acknowledged, and join pieces that should arrive apart.
        accepted->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (static_cast<size_t>(c->index) < FScripts.size())
            c->script = FScripts[static_cast<size_t>(c->index)];
        Connection* raw = c.get();
        FConnections.push_back(std::move(c));
        QObject::connect(accepted, &QTcpSocket::readyRead, this, [this, raw] {
            TakeInput(*raw);
            Advance(*raw);
        });
        QObject::connect(accepted, &QTcpSocket::disconnected, this,
                         [raw] { raw->clientClosed = true; });
        QObject::connect(accepted, &QTcpSocket::errorOccurred, this,
                         [raw](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::RemoteHostClosedError ||
                                 error == QAbstractSocket::NetworkError)
                                 raw->clientClosed = true;
                         });
        // A script may begin with a greeting, which has to go out before the client has sent
        // anything.
        Advance(*raw);
    }
}

void ScriptedPeer::TakeInput(Connection& c) {
    if (!c.reading || c.gone) return;
    const QByteArray data = c.socket->readAll();
    c.received.append(data.constData(), static_cast<size_t>(data.size()));
    c.unconsumed.append(data.constData(), static_cast<size_t>(data.size()));
}

void ScriptedPeer::Advance(Connection& c) {
    const auto& steps = c.script.Steps();
    while (!c.pausing && !c.gone && c.step < steps.size()) {
        // The index stays on the waiting step, so the next input tries the same step again with
        // more bytes in the buffer.
        if (!RunStep(c, steps[c.step])) return;                            // waits for input
        if (steps[c.step].kind == PeerScript::Step::Kind::Respond) return; // answers lines for good
        ++c.step;
    }
}

bool ScriptedPeer::RunStep(Connection& c, const PeerScript::Step& step) {
    using Kind = PeerScript::Step::Kind;
    switch (step.kind) {
    case Kind::Send:
        c.socket->write(step.bytes.data(), static_cast<qint64>(step.bytes.size()));
        c.socket->flush();
        return true;
    case Kind::Pause:
        c.pausing = true;
        // The callback moves the index itself, because returning false makes Advance leave it
        // alone. The reference to c holds because connections are not removed before the peer is
        // destroyed, and the timer is bound to the peer.
        QTimer::singleShot(step.ms, this, [this, &c] {
            c.pausing = false;
            ++c.step;
            Advance(c);
        });
        return false;
    case Kind::Close:
        c.socket->disconnectFromHost();
        c.gone = true;
        return true;
    case Kind::Reset: {
        // Linger 0 turns the close into a reset.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                     sizeof hard);
        // The linger option has to be set first, since abort closes the descriptor it applies to.
        c.socket->abort();
        c.gone = true;
        return true;
    }
    case Kind::StopReading:
        c.reading = false;
        c.socket->setReadBufferSize(1); // Qt stops taking input from the kernel
        return true;
    case Kind::ResumeReading:
        c.reading = true;
        c.socket->setReadBufferSize(0);
        // Bytes already waiting in the socket may raise no further readyRead, so they are fetched
        // now for the steps that follow.
        TakeInput(c);
        return true;
    case Kind::Respond: {
        // The lines taken are cut off once at the end: cutting each off in turn moves the rest
        // of a long message again for every line.
        size_t start = 0;
        size_t lf;
        while ((lf = c.unconsumed.find('\n', start)) != std::string::npos) {
            // With "EHLO a\r\nMAIL" buffered, the LF is at 7, the responder gets "EHLO a" and
            // start becomes 8; "MAIL" stays buffered until its own LF arrives.
            std::string line = c.unconsumed.substr(start, lf - start);
            start = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Stays empty when the responder throws, so the client then gets no answer to that
            // line.
            std::string reply;
            try {
                reply = step.responder(line);
            } catch (const std::exception& e) {
                // Nothing may unwind through the event dispatch; the test sees it as a failure.
                Fail(c, std::string("responder failed: ") + e.what());
            }
            if (!reply.empty()) {
                c.socket->write(reply.data(), static_cast<qint64>(reply.size()));
                c.socket->flush();
            }
        }
        c.unconsumed.erase(0, start);
        return true;
    }
    default:
        return Take(c, step);
    }
}

// The Expect steps: take their input once it is all there.
bool ScriptedPeer::Take(Connection& c, const PeerScript::Step& step) {
    using Kind = PeerScript::Step::Kind;
    size_t length = 0;
    if (step.kind == Kind::ExpectBytes) {
        // Returning false leaves the buffer untouched, so a partial match loses nothing.
        if (c.unconsumed.size() < step.count) return false;
        length = step.count;
    } else {
        const std::string terminator =
            step.kind == Kind::ExpectUntil ? step.bytes : std::string("\n");
        const size_t at = c.unconsumed.find(terminator);
        if (at == std::string::npos) return false;
        // Input past the terminator stays for the next step, so a client that sends several
        // commands at once is matched one step at a time.
        length = at + terminator.size();
    }
    std::string taken = c.unconsumed.substr(0, length);
    c.unconsumed.erase(0, length);
    if (step.kind == Kind::ExpectLine) {
        taken.pop_back(); // LF
        if (!taken.empty() && taken.back() == '\r') taken.pop_back();
        // A wrong line is still consumed and the script goes on, so a test has to look at
        // Failures() to notice it.
        if (taken != step.bytes) Fail(c, "expected '" + step.bytes + "', got '" + taken + "'");
    }
    return true;
}

void ScriptedPeer::Fail(const Connection& c, const std::string& text) {
    FFailures.push_back("connection " + std::to_string(c.index) + ", step " +
                        std::to_string(c.step) + ": " + text);
}

bool ScriptedPeer::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer deadline; // wakes the blocking wait below when the time is up
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    while (!condition()) {
        const qint64 left = timeoutMs - clock.elapsed();
        // The condition gets a last look, as it may have come true since the check above.
        if (left <= 0) return condition();
        // Set anew on each pass to the time that is left: with a timeout of 5000 and 1200 ms gone,
        // it fires after 3800.
        deadline.start(static_cast<int>(left));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ClosedPort, SilentListener

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Sockets here are bound to port 0, which lets the kernel pick a free port; this reads back its
// choice.
uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int BoundSocket() {
    // Close-on-exec keeps the descriptor out of programs the tests start, which would otherwise
    // hold the port after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("test port: cannot bind on 127.0.0.1");
    return fd;
}

} // namespace

// FPort is read from FSocket, so FSocket must stay declared before FPort in the class.
ClosedPort::ClosedPort() : FSocket(BoundSocket()), FPort(BoundPort(FSocket)) {}

ClosedPort::~ClosedPort() {
    ::close(FSocket);
}

SilentListener::SilentListener() : FListener(BoundSocket()), FPort(BoundPort(FListener)) {
    // A backlog of 0 holds one connection; the filler takes that place and is never accepted.
    if (::listen(FListener, 0) != 0) throw std::runtime_error("silent listener: cannot listen");
    FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(FPort);
    // This blocking connect returns without any accept, because the kernel completes the handshake
    // for a connection that fits the queue.
    if (FFiller < 0 ||
        ::connect(FFiller, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("silent listener: cannot fill the listen queue");
}

SilentListener::~SilentListener() {
    ::close(FFiller);
    ::close(FListener);
}
