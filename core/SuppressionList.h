#pragma once
// The addresses never to be mailed (those who unsubscribed, those who complained): a file of
// addresses, one a line, or the address column of a table (.csv, .xlsx). An entry of the list
// that it holds is not sent, is logged once as "已退订，未发送", and is no failure.
//
// Addresses match after trimming, without a display name and angle brackets ("张三 <A@B.com>"
// is a@b.com), and with ASCII case ignored in the whole address: the domain's case never
// matters, and although a mailbox's own part may in theory, no provider tells John from john,
// and mailing somebody who unsubscribed is the worse mistake.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class TSuppressionList {
public:
    // Reads the file at path (bytes): a table's address column where the file is a table, else
    // one address a line; blank lines, lines beginning with "#" and lines without "@" are left
    // out (counted in Ignored). Raises Exception when the file cannot be read.
    static TSuppressionList FromFile(const std::string& path);
    static TSuppressionList FromLines(const std::vector<std::string>& lines);

    void Add(std::string_view address);
    bool Contains(std::string_view address) const;
    size_t Size() const { return FAddresses.size(); }
    // Lines that held no address.
    int Ignored() const { return FIgnored; }

    // The form two addresses are compared in: empty when the text holds no address.
    static std::string Normalized(std::string_view address);

private:
    std::unordered_set<std::string> FAddresses;
    int FIgnored = 0;
};
