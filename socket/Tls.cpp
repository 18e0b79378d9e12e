#include "socket/Tls.h"

#include "platform/Convert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

struct TTlsSession::State {
    int Fd = -1;
    int LastErrno = 0;       // the socket's error in the last failed call of the session
    bool PeerEnded = false;  // the socket has read its end
    std::string Early;       // input read before the handshake, taken before the socket's
    size_t EarlyTaken = 0;
    SSL* Ssl = nullptr;
    std::vector<int> VerifyErrors; // every distinct error the certificate check met, in order
};

namespace {

TTlsSession::State& StateOf(BIO* bio) { return *static_cast<TTlsSession::State*>(BIO_get_data(bio)); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The session's own socket calls: non-blocking, and no SIGPIPE when the peer has gone.
int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    TTlsSession::State& state = StateOf(bio);
    const ssize_t n = ::send(state.Fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (WouldBlock(errno))
        BIO_set_retry_write(bio);
    else
        state.LastErrno = errno;
    return -1;
}

int BioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    TTlsSession::State& state = StateOf(bio);
    if (state.EarlyTaken < state.Early.size()) {
        const size_t n = std::min(state.Early.size() - state.EarlyTaken, static_cast<size_t>(length));
        std::memcpy(data, state.Early.data() + state.EarlyTaken, n);
        state.EarlyTaken += n;
        return static_cast<int>(n);
    }
    const ssize_t n = ::recv(state.Fd, data, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        state.PeerEnded = true;
        return 0;
    }
    if (WouldBlock(errno))
        BIO_set_retry_read(bio);
    else
        state.LastErrno = errno;
    return -1;
}

long BioCtrl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // nothing is held back
    case BIO_CTRL_EOF:
        return StateOf(bio).PeerEnded ? 1 : 0;
    default:
        return 0;
    }
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Made once; it lives as long as the process.
BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "client socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// Every error of the chain check is noted and the check goes on, so that the handshake ends and
// the certificate can be judged (and its fingerprint shown) before anything else goes out. No
// byte of the conversation is sent before that judgement.
int NoteVerifyError(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* state = ssl ? static_cast<TTlsSession::State*>(SSL_get_app_data(ssl)) : nullptr;
    const int error = X509_STORE_CTX_get_error(store);
    if (state) {
        bool known = false;
        for (int e : state->VerifyErrors) known = known || e == error;
        if (!known) state->VerifyErrors.push_back(error);
    }
    return 1;
}

// What the user is told about one error of the certificate check.
std::string ReasonText(int error) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "证书已过期";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "证书尚未生效";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "证书与服务器名称不符";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "证书不受信任（不是由受信任的证书机构签发）";
    case X509_V_ERR_CERT_REVOKED:
        return "证书已被吊销";
    default:
        return std::string("证书无效（") + X509_verify_cert_error_string(error) + "）";
    }
}

bool IsAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The trust file as it is now: which file, its size and when it last changed ("" when it cannot
// be looked at).
std::string FileStamp(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::string();
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
           ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

} // namespace

TTlsContext::TTlsContext(const std::string& trustFile) : FTrustFile(trustFile), FFileStamp(FileStamp(trustFile)) {
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext) {
        FSetupFailure = "cannot make a TLS session";
        return;
    }
    SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
    // A peer that drops the connection without a TLS close is a closed connection, as in plain
    // text; the SMTP replies say whether anything was lost.
    SSL_CTX_set_options(FContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A send hands over what fits and is called again with the rest, as on a plain socket.
    SSL_CTX_set_mode(FContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (trustFile.empty())
        SSL_CTX_set_default_verify_paths(FContext);
    else if (SSL_CTX_load_verify_locations(FContext, trustFile.c_str(), nullptr) != 1)
        // Without it every server would be refused as untrusted, which sends the user looking in
        // the wrong place: the handshake does not begin, and says why.
        FSetupFailure = "信任证书文件无法读取：" + trustFile;
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, NoteVerifyError);
}

TTlsContext::~TTlsContext() {
    SSL_CTX_free(FContext);
}

bool TTlsContext::Serves(const std::string& trustFile) const {
    return trustFile == FTrustFile && (trustFile.empty() || FileStamp(trustFile) == FFileStamp);
}

TTlsSession::TTlsSession(int fd, std::shared_ptr<const TTlsContext> context, const std::string& host,
                         const std::string& certPin)
    : FContext(std::move(context)), FState(std::make_unique<State>()), FCertPin(certPin) {
    State& s = *FState;
    s.Fd = fd;
    FSetupFailure = FContext->SetupFailure();
    if (!FSetupFailure.empty()) return;
    s.Ssl = SSL_new(FContext->Handle());
    if (!s.Ssl) return;
    SSL_set_app_data(s.Ssl, &s);
    BIO* bio = BIO_new(SocketMethod());
    BIO_set_data(bio, &s);
    SSL_set_bio(s.Ssl, bio, bio);
    // The name as typed: an address is checked as an address, a name as a name (and announced,
    // so a server with many names shows the right certificate).
    SSL_set1_host(s.Ssl, host.c_str());
    if (!IsAddress(host)) SSL_set_tlsext_host_name(s.Ssl, host.c_str());
    SSL_set_connect_state(s.Ssl);
}

TTlsSession::~TTlsSession() {
    SSL_free(FState->Ssl);
}

void TTlsSession::FirstInput(std::string bytes) {
    FState->Early = std::move(bytes);
    FState->EarlyTaken = 0;
}

TTlsWait TTlsSession::Outcome(int result) {
    const int error = SSL_get_error(FState->Ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return TTlsWait::Readable;
    case SSL_ERROR_WANT_WRITE:
        return TTlsWait::Writable;
    case SSL_ERROR_ZERO_RETURN:
        return TTlsWait::Closed;
    case SSL_ERROR_SYSCALL:
        if (FState->LastErrno == 0) return TTlsWait::Closed; // the peer's end of input
        FSocketErrno = FState->LastErrno;
        FFailureText = std::strerror(FSocketErrno);
        return TTlsWait::Failed;
    default: {
        const unsigned long code = ERR_peek_last_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        FFailureText = reason ? reason : "TLS error " + std::to_string(error);
        if (FState->LastErrno != 0) FSocketErrno = FState->LastErrno;
        return TTlsWait::Failed;
    }
    }
}

TTlsWait TTlsSession::Handshake() {
    if (!FState->Ssl || !FSetupFailure.empty()) {
        FFailureText = FSetupFailure.empty() ? "cannot make a TLS session" : FSetupFailure;
        return TTlsWait::Failed;
    }
    ERR_clear_error();
    FState->LastErrno = 0;
    const int result = SSL_do_handshake(FState->Ssl);
    if (result == 1) {
        FEstablished = true;
        return TTlsWait::None;
    }
    const TTlsWait wait = Outcome(result);
    if (wait == TTlsWait::Closed) FFailureText = "the server closed the connection";
    return wait;
}

TCertificateVerdict TTlsSession::Verdict() const {
    TCertificateVerdict verdict;
    X509* certificate = FState->Ssl ? SSL_get0_peer_certificate(FState->Ssl) : nullptr;
    if (!certificate) {
        verdict.Reason = "服务器没有出示证书";
        return verdict;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    for (unsigned int i = 0; i < length; ++i) {
        if (i) verdict.Fingerprint += ':';
        AppendHexByte(verdict.Fingerprint, digest[i], true);
    }
    if (const std::string pin = NormalFingerprint(FCertPin); !pin.empty()) {
        // The user trusts exactly this certificate, and no other: authorities, names and dates
        // do not count for it.
        verdict.Accepted = pin == verdict.Fingerprint;
        if (!verdict.Accepted) verdict.Reason = "证书与设置的信任证书指纹不符";
        return verdict;
    }
    std::vector<int> errors = FState->VerifyErrors;
    const long result = SSL_get_verify_result(FState->Ssl);
    if (errors.empty() && result != X509_V_OK) errors.push_back(static_cast<int>(result));
    verdict.Accepted = errors.empty();
    std::vector<std::string> reasons;
    for (int e : errors) {
        std::string text = ReasonText(e);
        bool known = false;
        for (const auto& r : reasons) known = known || r == text;
        if (!known) reasons.push_back(std::move(text));
    }
    for (const auto& r : reasons) verdict.Reason += (verdict.Reason.empty() ? "" : "，") + r;
    return verdict;
}

ptrdiff_t TTlsSession::Receive(char* data, size_t length, bool peek, TTlsWait& wait) {
    wait = TTlsWait::None;
    if (length == 0) return 0;
    ERR_clear_error();
    FState->LastErrno = 0;
    size_t moved = 0;
    const int result = peek ? SSL_peek_ex(FState->Ssl, data, length, &moved)
                            : SSL_read_ex(FState->Ssl, data, length, &moved);
    if (result == 1) return static_cast<ptrdiff_t>(moved);
    wait = Outcome(result);
    return -1;
}

ptrdiff_t TTlsSession::Send(const char* data, size_t length, TTlsWait& wait) {
    wait = TTlsWait::None;
    if (length == 0) return 0;
    ERR_clear_error();
    FState->LastErrno = 0;
    size_t moved = 0;
    const int result = SSL_write_ex(FState->Ssl, data, length, &moved);
    if (result == 1) return static_cast<ptrdiff_t>(moved);
    wait = Outcome(result);
    return -1;
}

void TTlsSession::Close() {
    if (!FEstablished || !FState->Ssl) return;
    ERR_clear_error();
    // One try: the close goes out when the socket has room; the peer's answer is not awaited.
    SSL_shutdown(FState->Ssl);
    ERR_clear_error();
}

std::string TTlsSession::NormalFingerprint(const std::string& text) {
    // A fingerprint copied with its label ("sha256 Fingerprint=AB:CD:…") counts from the "=".
    const size_t label = text.rfind('=');
    const std::string value = label == std::string::npos ? text : text.substr(label + 1);
    std::string digits;
    for (char c : value)
        if (HexDigitValue(c) >= 0) digits += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 2 == 0) out += ':';
        out += digits[i];
    }
    return out;
}
