#pragma once
// TLS (OpenSSL) on the client's own non-blocking socket. The session never waits: every call
// does what it can at once and says what it needs to go on (the socket readable or writable), so
// the client keeps its one way of waiting — the socket notifiers and the event loop — and the
// time-out and Abort end a handshake as they end any other wait.
//
// The session reads and writes the descriptor itself (send with MSG_NOSIGNAL, so a peer that has
// gone gives an error and not SIGPIPE). The certificate is judged after the handshake, before a
// single byte of the conversation goes out: by the system's trusted authorities and the host name
// as the user typed it, or, when a fingerprint is pinned, by that fingerprint alone.

#include <cstddef>
#include <memory>
#include <string>

struct ssl_ctx_st;

// What a session call needs before it can go on.
enum class TTlsWait {
    None,     // done (or bytes moved)
    Readable, // the socket must have input first
    Writable, // the socket must have room first
    Closed,   // the peer has ended the connection (with or without a TLS close)
    Failed,   // a fault: FailureText() says which, SocketErrno() the socket's own error if any
};

// Why a certificate was refused, beside the fingerprint that lets the user trust it anyway.
struct TCertificateVerdict {
    bool Accepted = false;
    std::string Reason;      // Chinese, for the user: "证书已过期", "证书与服务器名称不符", ...
    std::string Fingerprint; // SHA-256 of the certificate, "AB:CD:…" (empty: no certificate)
};

// What the sessions that trust the same authorities share: the authorities, read once (reading
// the system's takes some 20 ms, as long as the rest of a handshake on loopback), and the
// protocol settings. One context serves every connection of a send, reconnections included.
class TTlsContext {
public:
    // trustFile: empty for the system's authorities, else a file of PEM certificates trusted
    // instead.
    explicit TTlsContext(const std::string& trustFile);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Empty when the context can be used; otherwise why not (a trust file that cannot be read),
    // which every session on it reports before a byte of its handshake goes out.
    const std::string& SetupFailure() const { return FSetupFailure; }
    // Made for trustFile as that file is now: the same name, and a file not changed since it was
    // read (a trust file that was replaced is read again).
    bool Serves(const std::string& trustFile) const;
    ssl_ctx_st* Handle() const { return FContext; }

private:
    ssl_ctx_st* FContext = nullptr;
    std::string FTrustFile;
    std::string FFileStamp;
    std::string FSetupFailure;
};

class TTlsSession {
public:
    // context: the trusted authorities and settings; host: the name the certificate must carry
    // (a dotted address is checked as an address); certPin: empty, or the SHA-256 fingerprint
    // that alone is trusted (hex digits, any case, colons and blanks ignored).
    TTlsSession(int fd, std::shared_ptr<const TTlsContext> context, const std::string& host,
                const std::string& certPin);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Bytes that were read from the socket before the handshake began (they came after the reply
    // that let TLS begin): the session takes them as its first input, before the socket's own.
    void FirstInput(std::string bytes);
    // One step of the handshake; None once it is complete (then judge the certificate).
    TTlsWait Handshake();
    // The certificate the server showed, judged as described above.
    TCertificateVerdict Verdict() const;

    // Plain bytes in and out. A result above 0 is the count moved; otherwise wait tells why not.
    // peek leaves the bytes for the next call. Bytes already decrypted are returned without
    // touching the socket.
    ptrdiff_t Receive(char* data, size_t length, bool peek, TTlsWait& wait);
    ptrdiff_t Send(const char* data, size_t length, TTlsWait& wait);
    // Sends the TLS close once, without waiting for the peer's.
    void Close();

    const std::string& FailureText() const { return FFailureText; }
    int SocketErrno() const { return FSocketErrno; }

    // The normal form of a fingerprint: upper-case hex pairs joined by ":" ("" when text holds no
    // hex digits).
    static std::string NormalFingerprint(const std::string& text);

    // The session's OpenSSL objects and what its socket calls noted (inside Tls.cpp only).
    struct State;

private:
    TTlsWait Outcome(int result);

    std::shared_ptr<const TTlsContext> FContext;
    std::unique_ptr<State> FState;
    std::string FCertPin;
    bool FEstablished = false;
    std::string FFailureText;
    // What kept the session from being set up (its context's failure), said by the handshake
    // before a byte goes out.
    std::string FSetupFailure;
    int FSocketErrno = 0;
};
