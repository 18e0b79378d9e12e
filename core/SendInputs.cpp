#include "core/SendInputs.h"

#include "core/LineRules.h"

bool IsListSend(std::string_view to) { return to.find('@') == std::string_view::npos; }

std::optional<TSendInputProblem> CheckSendInputs(const std::function<std::string(TSendEdit)>& text, TSendUse use) {
    if (IsBlank(text(TSendEdit::sle_to))) return TSendInputProblem{TSendEdit::sle_to, "请输入收件人地址!"};
    if (use == TSendUse::Send && IsBlank(text(TSendEdit::sle_server)))
        return TSendInputProblem{TSendEdit::sle_server, "请输入邮件服务器!"};
    return std::nullopt;
}
