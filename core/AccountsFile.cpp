/*
 * Turns the text of an accounts file into sender accounts and picks the ones a send will use.
 * Reading passes the file's bytes to the parser, which walks them line by line, opens a section at
 * each bracketed name and hands each key's value to a setter found in a table. Setters and helpers
 * report trouble as a plain line fault, which the parser rethrows with path and line number. A
 * section is checked for completeness, and its defaults filled in, only once its last line has
 * been seen. The first fault ends the parse, so a caller gets the whole list or none of it.
 */
#include "core/AccountsFile.h"

#include "core/TableText.h"
#include "platform/Streams.h"

#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

// The result is a view into the argument, so it lives only as long as the text behind it. Text of
// nothing but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Digits only, within reason; nullopt for anything else.
std::optional<int> Number(std::string_view text) {
    // Nine digits at most keep the value at 999999999 or below, which fits an int, so stoi cannot
    // overflow. A sign is no digit: "-5" gives nullopt.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(text));
}

std::string FolderOf(const std::string& path) {
    // The slash stays on, so a file name can be appended directly: "conf/a.ini" gives "conf/". A
    // path without a slash gives an empty folder, and the name is then relative to the working
    // directory.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A fault of the line being read; the parser adds the file and the line number.
struct TLineFault {
    // Not derived from std::exception, so it has to be caught by its own type; ParseAccounts does
    // that around each line.
    std::string What;
};

struct TSection {
    TSenderAccount Account;
    // The line of the section's header, used for faults that belong to the section as a whole.
    int Line = 0;
    // Keys already seen here. This both refuses repeats and tells a port that was written from one
    // that was left out.
    std::set<std::string> Keys;
    bool HasPassword = false;
};

using TSetter = std::function<void(TSection&, std::string_view value, const std::string& path)>;

// The member pointer picks which limit is written, so the four limit keys share one check; key
// serves the message only.
void SetLimit(int TAccountLimits::*limit, const char* key, TSection& s, std::string_view value) {
    const std::optional<int> n = Number(value);
    if (!n) throw TLineFault{std::string(key) + CodePageText(" 需要一个非负整数（0 为不限）: '") + std::string(value) + "'"};
    s.Account.Limits.*limit = *n;
}

// A value that goes into a command or a header as it is: one line, no blanks where an address
// or a host name allows none.
void CheckWord(const char* key, std::string_view value) {
    if (value.empty()) throw TLineFault{std::string(key) + CodePageText(" 不能为空")};
    // The parser has trimmed the value already, so a blank found here stands inside it.
    if (value.find_first_of(" \t") != std::string_view::npos)
        throw TLineFault{std::string(key) + CodePageText(" 不能含有空白: '") + std::string(value) + "'"};
}

std::string PasswordOf(std::string_view value, const std::string& path) {
    std::string file(value);
    // A relative name is looked up beside the accounts file: "qq-1.pass" named in "conf/a.ini" is
    // read from "conf/qq-1.pass".
    if (!file.empty() && file[0] != '/') file = FolderOf(path) + file;
    std::string text;
    try {
        text = ReadWholeFile(file);
    } catch (const std::exception& e) {
        // Turned into a line fault so that the message points at the line naming the password
        // file.
        throw TLineFault{CodePageText("password-file 无法读取: ") + std::string(e.what())};
    }
    // The password is the file's first line; a file holding nothing but the password works too.
    text.resize(std::min(text.size(), text.find_first_of("\r\n")));
    // Also reached when the file begins with a line break, as its first line is then empty.
    if (text.empty()) throw TLineFault{CodePageText("password-file 是空的: ") + file};
    return text;
}

// Each key with the setter that checks its value and stores it. Values arrive trimmed but possibly
// empty, so a setter that needs one must check for it. A key added here is accepted by the parser
// and listed in its unknown-key message.
const std::map<std::string, TSetter, std::less<>> kKeys = {
    {"server", [](TSection& s, std::string_view v, const std::string&) { CheckWord("server", v); s.Account.Server = v; }},
    {"port", [](TSection& s, std::string_view v, const std::string&) {
         const std::optional<int> n = Number(v);
         if (!n || *n < 1 || *n > 65535) throw TLineFault{CodePageText("port 需要 1 到 65535 之间的整数: '") + std::string(v) + "'"};
         s.Account.Port = *n;
     }},
    {"security", [](TSection& s, std::string_view v, const std::string&) {
         if (v == "none") s.Account.Security = TAccountSecurity::None;
         else if (v == "starttls") s.Account.Security = TAccountSecurity::StartTls;
         else if (v == "ssl") s.Account.Security = TAccountSecurity::Ssl;
         else throw TLineFault{CodePageText("security 只能是 none、starttls 或 ssl: '") + std::string(v) + "'"};
     }},
    {"user", [](TSection& s, std::string_view v, const std::string&) { CheckWord("user", v); s.Account.User = v; }},
    {"password-file", [](TSection& s, std::string_view v, const std::string& path) {
         if (v.empty()) throw TLineFault{CodePageText("password-file 不能为空")};
         s.Account.Password = PasswordOf(v, path);
         s.HasPassword = true;
     }},
    {"password", [](TSection&, std::string_view, const std::string&) {
         // Known only in order to be refused with advice of its own; the message leaves the value
         // out, so the password is not repeated in it.
         throw TLineFault{CodePageText("口令不能写在账户文件中：请用 password-file 指向一个只有本人可读的文件")};
     }},
    {"from", [](TSection& s, std::string_view v, const std::string&) {
         CheckWord("from", v);
         if (v.find('@') == std::string_view::npos || v.find_first_of("<>\"") != std::string_view::npos)
             throw TLineFault{CodePageText("from 需要一个邮件地址: '") + std::string(v) + "'"};
         s.Account.FromAddress = v;
     }},
    {"name", [](TSection& s, std::string_view v, const std::string&) { s.Account.FromName = v; }},
    {"per-minute", [](TSection& s, std::string_view v, const std::string&) { SetLimit(&TAccountLimits::PerMinute, "per-minute", s, v); }},
    {"per-hour", [](TSection& s, std::string_view v, const std::string&) { SetLimit(&TAccountLimits::PerHour, "per-hour", s, v); }},
    {"per-day", [](TSection& s, std::string_view v, const std::string&) { SetLimit(&TAccountLimits::PerDay, "per-day", s, v); }},
    {"per-connection", [](TSection& s, std::string_view v, const std::string&) { SetLimit(&TAccountLimits::PerConnection, "per-connection", s, v); }},
    {"time-zone", [](TSection& s, std::string_view v, const std::string&) {
         if (!QTimeZone(QByteArray(v.data(), static_cast<qsizetype>(v.size()))).isValid())
             throw TLineFault{CodePageText("time-zone 不是已知的时区（如 Asia/Shanghai）: '") + std::string(v) + "'"};
         s.Account.TimeZone = v;
     }},
    {"cert-pin", [](TSection& s, std::string_view v, const std::string&) {
         if (!IsCertPin(std::string(v)))
             throw TLineFault{CodePageText("cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: '") + std::string(v) + "'"};
         s.Account.CertPin = v;
     }},
    {"enabled", [](TSection& s, std::string_view v, const std::string&) {
         if (v == "yes" || v == "true" || v == "1") s.Account.Enabled = true;
         else if (v == "no" || v == "false" || v == "0") s.Account.Enabled = false;
         else throw TLineFault{CodePageText("enabled 只能是 yes 或 no: '") + std::string(v) + "'"};
     }},
};

std::string KeyList() {
    std::string list;
    // The key "password" is skipped because its setter always refuses it.
    for (const auto& [key, setter] : kKeys)
        if (key != "password") list += (list.empty() ? "" : CodePageText("、")) + key;
    return list;
}

// What a whole section still lacks once read; empty when nothing.
std::string Incomplete(TSection& s) {
    // Works on the section itself: besides checking, it fills in the port and the sender address.
    TSenderAccount& a = s.Account;
    if (a.Server.empty()) return CodePageText("账户 [") + a.Name + CodePageText("] 缺少 server");
    // Has to wait for the end of the section, since security may be written after, or without, a
    // port.
    if (!s.Keys.count("port")) a.Port = DefaultPort(a.Security);
    if (a.FromAddress.empty() && a.User.find('@') != std::string::npos) a.FromAddress = a.User;
    if (a.FromAddress.empty()) return CodePageText("账户 [") + a.Name + CodePageText("] 缺少 from（发件人地址）");
    if (!a.User.empty() && !s.HasPassword) return CodePageText("账户 [") + a.Name + CodePageText("] 有 user 但缺少 password-file");
    return {};
}

} // namespace

EAccountsFile::EAccountsFile(const std::string& path, int line, const std::string& what)
    : Exception(line > 0 ? path + ":" + std::to_string(line) + ": " + what : path + ": " + what), FLine(line) {}

std::vector<TSenderAccount> ParseAccounts(std::string_view text, const std::string& path) {
    // A UTF-8 byte order mark would otherwise keep the first line from starting with "[" or a
    // comment sign.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<TSection> sections;
    std::set<std::string> names;
    const auto finish = [&]() {
        if (sections.empty()) return;
        // Throws with the header's line. Since this is no TLineFault, the handler in the loop lets
        // it through instead of replacing that line with the current one.
        if (const std::string what = Incomplete(sections.back()); !what.empty())
            throw EAccountsFile(path, sections.back().Line, what);
    };
    int lineNumber = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank lines and comments are skipped, so the numbers match what an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trim(line);
        // Only a sign at the start of the line makes a comment; after a value, "#" is part of that
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        try {
            // The explicit length 2 keeps the NUL in the search set. The carriage return of a CRLF
            // ending is gone by now, so one found here is inside the line.
            if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
                throw TLineFault{CodePageText("行中有控制字符")};
            if (line[0] == '[') {
                if (line.back() != ']') throw TLineFault{CodePageText("节的名称应写成 [名称]: '") + std::string(line) + "'"};
                // The previous section ends here and must be complete before a new one is pushed,
                // because finish looks at the last section.
                finish();
                const std::string name(Trim(line.substr(1, line.size() - 2)));
                if (name.empty()) throw TLineFault{CodePageText("账户的名称不能为空")};
                if (!names.insert(name).second) throw TLineFault{CodePageText("账户 [") + name + CodePageText("] 已经有了")};
                sections.push_back(TSection{});
                sections.back().Account.Name = name;
                sections.back().Line = lineNumber;
                continue;
            }
            // Splits at the first "=", so a value may hold more of them: "name = a=b" gives "a=b".
            const size_t equals = line.find('=');
            if (equals == std::string_view::npos) throw TLineFault{CodePageText("应为 键 = 值: '") + std::string(line) + "'"};
            const std::string key(Trim(line.substr(0, equals)));
            const std::string_view value = Trim(line.substr(equals + 1));
            // Must come before the uses of sections.back() below, which need a section to exist.
            if (sections.empty()) throw TLineFault{"'" + key + CodePageText("' 不在任何 [账户] 之下")};
            const auto setter = kKeys.find(key);
            if (setter == kKeys.end()) throw TLineFault{CodePageText("不认识的键 '") + key + CodePageText("'（可用的键：") + KeyList() + CodePageText("）")};
            if (!sections.back().Keys.insert(key).second) throw TLineFault{CodePageText("键 '") + key + CodePageText("' 在本账户中出现了两次")};
            setter->second(sections.back(), value, path);
        } catch (const TLineFault& fault) {
            throw EAccountsFile(path, lineNumber, fault.What);
        }
    }
    // No header follows the last section, so it is completed here.
    finish();
    if (sections.empty()) throw EAccountsFile(path, 0, CodePageText("文件中没有任何账户（每个账户以 [名称] 开头）"));
    std::vector<TSenderAccount> accounts;
    for (TSection& s : sections) accounts.push_back(std::move(s.Account));
    return accounts;
}

std::vector<TSenderAccount> ReadAccountsFile(const std::string& path) {
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const std::exception& e) {
        // Wrapped so that callers meet one exception type for both an unreadable file and a faulty
        // one.
        throw EAccountsFile(path, 0, e.what());
    }
    return ParseAccounts(text, path);
}

std::vector<TSenderAccount> ChooseAccounts(const std::vector<TSenderAccount>& accounts,
                                           const std::vector<std::string>& names) {
    std::vector<TSenderAccount> chosen;
    if (names.empty()) {
        // May give an empty list when no account is enabled; that raises nothing here.
        std::copy_if(accounts.begin(), accounts.end(), std::back_inserter(chosen), [](const TSenderAccount& a) { return a.Enabled; });
        return chosen;
    }
    std::set<std::string> taken;
    for (const std::string& name : names) {
        // Looked up before the repeat check, and compared exactly, case included.
        const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const TSenderAccount& a) { return a.Name == name; });
        if (it == accounts.end()) throw Exception(CodePageText("没有名为 ") + name + CodePageText(" 的账户"));
        // Naming an account chooses it, also one the file leaves disabled.
        if (taken.insert(name).second) {
            chosen.push_back(*it);
            // Set on the copy; the caller's list keeps its own flag.
            chosen.back().Enabled = true;
        }
    }
    return chosen;
}
