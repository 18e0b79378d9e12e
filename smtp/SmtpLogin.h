#pragma once
// The login of an SMTP session, after its greeting: the mechanism the server offers, the
// exchange, and the refusal that ends a send.

#include "socket/Psock.h"

// The server refused the login: the send ends at once with this text ("登录失败：" and the
// server's reply), since no recipient could get through.
class ELoginRefused : public EReplyRefused {
public:
    using EReplyRefused::EReplyRefused;
};
