#include "smtp/SmtpPhase.h"

#include <array>
#include <cstddef>

namespace {

// In the enumeration's order.
constexpr std::array<TSmtpPhaseRow, 7> kPhases{{
    {TSmtpPhase::Closed, false, false, "未连接"},
    {TSmtpPhase::Greeting, true, false, "问候服务器"},
    {TSmtpPhase::TlsHandshake, false, false, "TLS 握手"},
    {TSmtpPhase::Ready, true, false, "就绪"},
    // The server may be inside the next message's DATA, where QUIT would be text.
    {TSmtpPhase::EnvelopeAhead, false, false, "下一封的信封已先行发出"},
    // The text has not ended: a server drops a message whose "." never came.
    {TSmtpPhase::InText, false, false, "发送正文"},
    // The server has the whole text and reads commands again: QUIT follows its reply.
    {TSmtpPhase::DotSent, true, true, "结束符已发出，等待服务器答复"},
}};

} // namespace

const TSmtpPhaseRow& PhaseRow(TSmtpPhase phase) { return kPhases[static_cast<size_t>(phase)]; }
