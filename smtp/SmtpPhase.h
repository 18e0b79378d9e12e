#pragma once
// Where an SMTP conversation stands, and what each place means for ending it and for judging a
// failure there.

#include <string_view>

enum class TSmtpPhase {
    Closed,        // no connection
    Greeting,      // connected: the greeting, EHLO or HELO (again inside TLS after STARTTLS)
    TlsHandshake,  // the TLS handshake is under way
    Ready,         // greeted, no message under way
    EnvelopeAhead, // the next message's envelope went out behind the last "." unanswered
    InText,        // inside DATA: the message text is going out
    DotSent,       // the final "." went out; its reply is due
};

struct TSmtpPhaseRow {
    TSmtpPhase Phase;
    // QUIT may go out here: not during a handshake (it would be taken as handshake bytes), nor
    // where the server may be inside DATA (it would be taken as message text).
    bool QuitMayGo;
    // A failure here leaves open whether the server took the message.
    bool OutcomeUnknown;
    // How the log names this place.
    std::string_view LogWords;
};

// The row of phase.
const TSmtpPhaseRow& PhaseRow(TSmtpPhase phase);
