#pragma once
// A scripted TCP peer on 127.0.0.1 inside the test process. It runs on the same event loop as
// the client under test, so it answers while the client waits. Each accepted connection plays its
// own script: expect lines, send bytes at once, in pieces, late or never, close or reset. Every
// byte that a connection receives is recorded.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

// The steps one connection plays, in order. A step that expects input waits until the client has
// sent it; when the steps run out the peer stays silent (and keeps recording).
class PeerScript {
public:
    // Answers the next line on its own: gets the line without its line end, returns the bytes to
    // send (empty: send nothing).
    using Responder = std::function<std::string(const std::string& line)>;

    // Sends the bytes at once.
    PeerScript& Send(std::string bytes);
    // Sends the bytes in pieces of pieceSize bytes, gapMs milliseconds apart.
    PeerScript& SendPieces(std::string bytes, size_t pieceSize, int gapMs);
    // Does nothing for ms milliseconds, so that the next step comes late.
    PeerScript& Pause(int ms);
    // The next line from the client (through LF; compared without CR LF) must equal line.
    PeerScript& ExpectLine(std::string line);
    // Takes the next line, whatever it says.
    PeerScript& ExpectAnyLine();
    // Takes input up to and including terminator (a DATA body ending in CR LF . CR LF, say).
    PeerScript& ExpectUntil(std::string terminator);
    // Takes exactly count bytes.
    PeerScript& ExpectBytes(size_t count);
    // ExpectLine(line), then Send(reply).
    PeerScript& Reply(std::string line, std::string reply);
    // Answers every further line through responder; the script never moves past this step.
    PeerScript& RespondToLines(Responder responder);
    // Closes the connection in order (pending output goes first, then FIN).
    PeerScript& Close();
    // Resets the connection (RST): pending output is dropped.
    PeerScript& Reset();
    // Leaves further input in the kernel, so that the client's sends eventually block.
    PeerScript& StopReading();
    PeerScript& ResumeReading();

    struct Step {
        enum class Kind {
            Send,
            Pause,
            ExpectLine,
            ExpectAnyLine,
            ExpectUntil,
            ExpectBytes,
            Respond,
            Close,
            Reset,
            StopReading,
            ResumeReading
        };
        Kind kind;
        std::string bytes;
        size_t count = 0;
        int ms = 0;
        Responder responder;
    };
    const std::vector<Step>& Steps() const { return FSteps; }

private:
    PeerScript& Add(Step step);
    std::vector<Step> FSteps;
};

class ScriptedPeer : public QObject {
public:
    // Listens on a free port of 127.0.0.1.
    ScriptedPeer();
    ~ScriptedPeer() override;
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t Port() const;
    // The script of the n-th accepted connection (from 0). Connections without a script stay
    // silent.
    PeerScript& Script(int connection = 0);
    // Accepts no more connections (those made stay).
    void StopListening();
    // Closes connection n in order once what has been written to it has gone out: a responder
    // that answers "421 ..." calls this, and its reply goes first.
    void CloseSoon(int connection);

    int Connections() const { return static_cast<int>(FConnections.size()); }
    // Every byte that connection n received, in order.
    std::string Received(int connection = 0) const;
    // The script of connection n has run to its end (a RespondToLines step never ends).
    bool Finished(int connection = 0) const;
    // The client has closed or reset connection n.
    bool ClientClosed(int connection = 0) const;
    // Input that did not match an Expect step: "connection 0, step 2: expected 'X', got 'Y'".
    const std::vector<std::string>& Failures() const { return FFailures; }

    // Pumps the event loop until condition() holds or timeoutMs have passed; returns condition().
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

private:
    struct Connection;
    void Accept();
    void Advance(Connection& c);
    bool RunStep(Connection& c, const PeerScript::Step& step);
    bool Take(Connection& c, const PeerScript::Step& step);
    void TakeInput(Connection& c);
    void Fail(const Connection& c, const std::string& text);

    std::unique_ptr<QTcpServer> FServer;
    std::vector<PeerScript> FScripts;
    std::vector<std::unique_ptr<Connection>> FConnections;
    std::vector<std::string> FFailures;
};

// A loopback port where nothing listens: a connect to it is refused at once. The port stays
// reserved (bound, not listening) for the life of the object.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t Port() const { return FPort; }

private:
    int FSocket = -1;
    uint16_t FPort = 0;
};

// A loopback port whose connects are never answered: its listen queue is full (one connection
// that nobody accepts), so the kernel drops every further handshake and a connect just waits.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    uint16_t Port() const { return FPort; }

private:
    int FListener = -1;
    int FFiller = -1;
    uint16_t FPort = 0;
};
