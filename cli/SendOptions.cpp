/*
 * Turns a command line into a TSendOptions, lays the options that were given over a map of saved
 * settings, and writes the help text. The table kOptions drives both ParseSendOptions and the
 * option list in SendUsage, so a new row is parsed and listed at once. ParseSendOptions has to
 * fill the options before OverrideSettings reads them. An option that was not given stays unset,
 * which is how OverrideSettings knows to keep the saved setting. ParseDuration works on its own
 * text and shares no state with the rest.
 */
#include "cli/SendOptions.h"

#include "core/LineRules.h"
#include "platform/StringList.h"

#include <cstring>

namespace {

// The pointers decide how ParseSendOptions treats a row. Value with Field is an option given at
// most once; Value without Field is a repeatable one, kept in a list; no Value means a switch, and
// then Switch must be set because it is followed unchecked.
struct TOptionRow {
    const char* Name;
    // The value's placeholder; nullptr for a switch.
    const char* Value;
    const char* Help;
    std::optional<std::string> TSendOptions::*Field;
    // What a switch turns on.
    bool TSendOptions::*Switch = nullptr;
};

// Every option, in the order --help lists them.
const TOptionRow kOptions[] = {
    {"to", "ADDR", "收件人地址，只发这一封", &TSendOptions::To},
    {"list", "FILE", "地址列表文件，每行一个收件人，每人一封；或一张表格（.csv、.xlsx），{{列名}} 取该行的值", &TSendOptions::List},
    {"heading", "FILE", "邮件正文抬头文件：按分隔行分段，第 n 段放在第 n 个收件人的正文前", &TSendOptions::Heading},
    {"subject", "TEXT", "邮件标题", &TSendOptions::Subject},
    {"body", "FILE", "邮件正文文件；同时给出 --html 时，它是 HTML 邮件的纯文本部分", &TSendOptions::Body},
    {"html", "FILE", "HTML 邮件正文（网页文件），其中以相对路径引用的本地图片一并发出；纯文本部分由 HTML 生成", &TSendOptions::Html},
    {"attach", "FILE", "附件；可多次给出，按给出的顺序附上", nullptr},
    {"cc", "ADDR", "抄送", &TSendOptions::Cc},
    {"bcc", "ADDR", "暗抄", &TSendOptions::Bcc},
    {"server", "HOST", "发送邮件服务器", &TSendOptions::Server},
    {"port", "N", "端口", &TSendOptions::Port},
    {"security", "MODE", "none（不加密）、starttls 或 ssl", &TSendOptions::Security},
    {"user", "NAME", "登录用户", &TSendOptions::User},
    {"password-file", "FILE", "口令文件：第一行是口令", &TSendOptions::PasswordFile},
    {"accounts", "FILE", "发件账户文件：每个账户一节 [名称]，列表分给各账户发送，各守每分钟、每小时、每天和每个连接的限额；cert-pin 是该账户服务器的信任证书指纹",
     &TSendOptions::AccountsFile},
    {"account", "NAME", "只用账户文件中名为 NAME 的账户；可多次给出（不给时用所有启用的账户）", nullptr},
    {"timeout", "MS", "等待服务器回答的毫秒数（0 不限）", &TSendOptions::Timeout},
    {"from", "ADDR", "发件人地址（回复邮箱）", &TSendOptions::From},
    {"name", "TEXT", "发件人名字", &TSendOptions::Name},
    {"rate", "N", "每分钟最多发送 N 封（0 不限）", &TSendOptions::Rate},
    {"interval", "MS", "每两封之间至少等待的毫秒数（0 不等）", &TSendOptions::Interval},
    {"unsubscribe", "TEXT", "退订方式：列表邮件带上 List-Unsubscribe 信头，TEXT 为一个邮件地址和/或一个 https 链接（空格分开），可含 {{邮箱}} 等字段",
     &TSendOptions::Unsubscribe},
    {"suppress", "FILE", "退订名单：每行一个地址（或表格的地址列），其中的地址不发送，记为“已退订，未发送”", &TSendOptions::Suppress},
    {"pipelining", "yes|no", "服务器提供 PIPELINING 时成组发送命令：yes（默认）或 no（服务器处理不好时）",
     &TSendOptions::Pipelining},
    {"resume", "yes|no|ask", "同一列表和邮件上次未发完时：yes 从中断处继续，no 从头重发，ask 询问（默认）",
     &TSendOptions::Resume},
    {"resend-unknown", nullptr, "继续时也重发上次结果不明的收件人（服务器若已收下，他们会收到两封）", nullptr,
     &TSendOptions::ResendUnknown},
    {"give-up-after", "DURATION", "服务器连续无法连接这么久后放弃，退出状态 3：如 90s、30m（默认）、2h；0 永不放弃",
     &TSendOptions::GiveUpAfter},
    {"test", "ADDR", "不发送列表：把第一个收件人将收到的邮件（用其所在行合并字段）作为测试邮件只发给 ADDR，不计入发送、不记入发送记录",
     &TSendOptions::Test},
    {"preview", "DIR", "不发送：把前 100 封邮件按发出的样子写入 DIR，每个收件人一个 .eml 文件",
     &TSendOptions::Preview},
    {"log", "FILE", "日志文件", &TSendOptions::Log},
    {"output", "lines|json", "结果的形式：lines 每个收件人一行（默认），json 每个收件人一个 JSON 对象，最后一个是统计",
     &TSendOptions::Output},
    {"help", nullptr, "显示本帮助并退出", nullptr, &TSendOptions::Help},
    {"version", nullptr, "显示版本并退出", nullptr, &TSendOptions::Version},
};

// Exact, case-sensitive match on the name without its dashes; an abbreviation such as "sub" finds
// nothing. The result points into the static table, so it stays valid.
const TOptionRow* Find(std::string_view name) {
    for (const auto& row : kOptions)
        if (name == row.Name) return &row;
    return nullptr;
}

} // namespace

// Stops at the first error with a message in error; options then keeps what was read before it.
// Values are stored as text without a check, so "--port abc" passes here. --help does not end the
// loop: a mistake after it still returns false.
bool ParseSendOptions(int argc, char** argv, TSendOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Refuses positional arguments, single-dash forms such as "-h", and a bare "--".
        if (arg.substr(0, 2) != "--" || arg.size() == 2) {
            error = "无法识别的参数 '" + std::string(arg) + "'";
            return false;
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string> value;
        // Splits at the first '=' alone, so "--subject=a=b" gives the value "a=b". "--cc=" gives
        // an empty value, which still counts as given.
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const TOptionRow* row = Find(name);
        if (!row) {
            error = "未知选项 '--" + std::string(name) + "'";
            return false;
        }
        if (!row->Value) {
            if (value) {
                error = "选项 '--" + std::string(name) + "' 不带值";
                return false;
            }
            options.*(row->Switch) = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                error = "选项 '--" + std::string(name) + "' 缺少值 " + row->Value;
                return false;
            }
            // The next argument is taken whatever it looks like, even with leading dashes; the
            // increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        // Rows without a Field are told apart by name: "account" has its own list and any other
        // goes to Attach, so a further repeatable option needs a case here.
        if (!row->Field) {
            (name == "account" ? options.AccountNames : options.Attach).push_back(std::move(*value));
            continue;
        }
        std::optional<std::string>& field = options.*(row->Field);
        // A second use is an error even with the same value, so the fields must be unset when
        // parsing starts.
        if (field) {
            error = "选项 '--" + std::string(name) + "' 给出了不止一次";
            return false;
        }
        field = std::move(value);
    }
    return true;
}

namespace {

// The security modes by their index in the settings, with the port each one uses by default.
struct TSecurityMode {
    const char* Name;
    const char* Index;
    const char* Port;
};
constexpr TSecurityMode kSecurityModes[] = {{"none", "0", "25"}, {"starttls", "1", "587"}, {"ssl", "2", "465"}};

// Needs o.Security to be set. A name that matches no mode, "SSL" included, leaves edits as they
// were.
void ChooseSecurity(std::map<TSendEdit, std::string>& edits, const TSendOptions& o) {
    for (const TSecurityMode& mode : kSecurityModes) {
        if (*o.Security != mode.Name) continue;
        edits[TSendEdit::cmb_security] = mode.Index;
        if (o.Port) return;
        std::string& port = edits[TSendEdit::sle_port];
        const std::string_view trimmed = TrimBlanks(port);
        // Only an empty port or another mode's default is replaced: with ssl, a saved "587"
        // becomes "465", while "2525" stays. A mode with a new default port must be added to this
        // test too.
        if (trimmed.empty() || trimmed == "25" || trimmed == "587" || trimmed == "465") port = mode.Port;
        return;
    }
}

} // namespace

void OverrideSettings(std::map<TSendEdit, std::string>& edits, const TSendOptions& o) {
    // Must come before the loop below, which overwrites the saved server this compares with. A
    // pinned certificate belongs to the old server, so it is dropped when the server changes.
    if (o.Server && !SameText(TrimBlanks(*o.Server), TrimBlanks(edits[TSendEdit::sle_server])))
        edits[TSendEdit::sle_certpin].clear();
    const std::pair<const std::optional<std::string>*, TSendEdit> direct[] = {
        {&o.Subject, TSendEdit::sle_subject}, {&o.Cc, TSendEdit::sle_cc},     {&o.Bcc, TSendEdit::sle_bcc},
        {&o.Server, TSendEdit::sle_server},   {&o.Port, TSendEdit::sle_port}, {&o.User, TSendEdit::sle_user},
        {&o.Log, TSendEdit::sle_logfile},     {&o.From, TSendEdit::sle_from}, {&o.Name, TSendEdit::sle_name},
        {&o.Timeout, TSendEdit::sle_timeout},
    };
    // The outer optional tells whether the option was given, so an empty value also overrides:
    // "--cc=" clears a saved cc.
    for (const auto& [value, edit] : direct)
        if (*value) edits[edit] = **value;
    if (o.Security) ChooseSecurity(edits, o);
}

// Gives milliseconds; a number without a unit counts as seconds. "90" and "90s" give 90000, "30m"
// gives 1800000. Signs, blanks and mixed forms such as "1h30m" give nullopt.
std::optional<long long> ParseDuration(const std::string& text) {
    // Ten characters at most keep the arithmetic in range: "999999999h" is about 3.6e15 ms, well
    // within long long.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long factor = 1000;
    std::string digits = text;
    switch (text.back()) {
    case 's': digits.pop_back(); break;
    case 'm': factor = 60 * 1000, digits.pop_back(); break;
    case 'h': factor = 3600 * 1000, digits.pop_back(); break;
    default: break;
    }
    // A unit alone, such as "m", has no digits left.
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value * factor;
}

// Only the option list comes from kOptions. The text around it is fixed, so the default ports and
// exit statuses it names have to be kept in step by hand.
std::string SendUsage() {
    std::string text = "用法: orvane-send (--to ADDR | --list FILE) [选项]\n"
                       "\n"
                       "把一封邮件发给一个地址，或发给地址列表文件中的每一行（每人一封）。服务器、端口、\n"
                       "用户、口令、超时、发件人名字和回复邮箱、日志文件取自 Orvane 保存的设置，选项给出的优先。\n"
                       "--security 不带 --port 时，端口像窗口中一样换成该方式的默认端口（25、587、465）；\n"
                       "--server 换了服务器时，不用保存的信任证书指纹。\n"
                       "列表发送记录在 $XDG_STATE_HOME/orvane/ 中，中断后可从中断处继续，不会重复发送。\n"
                       "\n";
    for (const auto& row : kOptions) {
        std::string left = std::string("  --") + row.Name;
        if (row.Value) left += std::string(" ") + row.Value;
        // Help starts at column 24; a longer left part, such as the 26 characters of "
        // --give-up-after DURATION", gets two spaces instead.
        if (left.size() < 24) left.resize(24, ' ');
        else left += "  ";
        text += left + row.Help + "\n";
    }
    text += "\n"
            "终端上显示一行进度（已发送/总数、失败数、速率、剩余时间），否则每个收件人一行结果：\n"
            "序号、地址和 delivered、refused、given-up、unknown、skipped、suppressed、stopped 或 not-sent，\n"
            "未成功的在括号中附上服务器的回答。服务器无法连接和恢复连接时在标准错误上各说一次。\n"
            "结束时在标准错误上写一行统计：发送结束：成功 N 封，失败 F 封（拒收 R，放弃 G，结果未知 U，跳过 S）。\n"
            "--output json 时每个收件人一个 JSON 对象（position、address、outcome、reply、time），\n"
            "最后一个对象 summary 为 true，带各项计数（delivered、failed、refused、given_up、unknown、\n"
            "skipped、not_sent、suppressed）。\n"
            "Ctrl-C 与“终止”按钮一样结束发送，之后可用 --resume yes 继续；在继续与否的问题上按 Ctrl-C 立即退出。\n"
            "\n"
            "退出状态:\n"
            "  0    全部发送成功\n"
            "  1    有收件人被拒绝、放弃、结果不明或未发送\n"
            "  2    用法错误，文件无法读取，或邮件无法生成（如附件无法读取、邮件超过服务器的大小限制）\n"
            "  3    服务器无法连接、证书不被信任、登录被拒绝，或服务器中断超过 --give-up-after\n"
            "  130  被 Ctrl-C 终止（可以继续）\n"
            "\n"
            "例: orvane-send --list 客户.lst --heading 抬头.txt --subject 通知 --body 正文.txt \\\n"
            "        --attach 价目表.pdf --server smtp.example.com --user me@example.com \\\n"
            "        --password-file ~/.orvane-pass --from me@example.com --rate 60\n";
    return text;
}
