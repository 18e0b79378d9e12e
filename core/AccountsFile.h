#pragma once
// Sender accounts from a text file, for machines without a window: one section per account,
//
//   [qq-1]
//   server = smtp.qq.com
//   port = 465
//   security = ssl
//   user = 123456@qq.com
//   password-file = /home/me/.orvane/qq-1.pass
//   from = 123456@qq.com
//   name = 张三
//   per-minute = 20
//   per-hour = 300
//   per-day = 450
//   per-connection = 50
//
// and also "time-zone = Asia/Shanghai" (where the provider's day turns), "cert-pin = AB:CD:…"
// (the SHA-256 fingerprint of the one certificate the server is trusted by, for a server no
// authority vouches for) and "enabled = no".
// Blank lines and lines beginning with "#" or ";" are comments. The password is read from
// password-file (its first line), never from the accounts file itself, which tends to be copied
// around where a password should not go.

#include "core/SenderAccount.h"
#include "platform/Exceptions.h"

#include <string>
#include <string_view>
#include <vector>

// What is wrong with an accounts file, and where: "accounts.ini:7: per-day 需要一个非负整数: 'abc'".
class EAccountsFile : public Exception {
public:
    EAccountsFile(const std::string& path, int line, const std::string& what);
    int Line() const { return FLine; }

private:
    int FLine;
};

// Reads the accounts of the file at path (bytes), in the order of their sections. A file that
// cannot be read, or one with any fault, raises EAccountsFile; a password file that cannot be
// read is a fault of the line that names it.
std::vector<TSenderAccount> ReadAccountsFile(const std::string& path);
// The same for the file's bytes; path only names the file in messages and is where a relative
// password-file is looked for from.
std::vector<TSenderAccount> ParseAccounts(std::string_view text, const std::string& path);

// The accounts a send uses: those named, in the order named (an account named twice once), or
// without names every enabled one. A name no account has raises Exception "没有名为 … 的账户".
std::vector<TSenderAccount> ChooseAccounts(const std::vector<TSenderAccount>& accounts,
                                           const std::vector<std::string>& names);
