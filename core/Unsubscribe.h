#pragma once
// The headers that let a recipient of a list mail unsubscribe with one click of the mailbox's
// own button: List-Unsubscribe with a mailto address and/or an https link (RFC 2369), and for a
// link also List-Unsubscribe-Post (RFC 8058), which the large mailbox providers require of bulk
// senders. Both may hold merge fields: {{邮箱}} is the recipient's address, other fields the
// cells of the recipient's row; their values are percent-encoded, so no value can change the
// address, the link or the header around them.

#include "core/AddressTable.h"

#include <string>
#include <vector>

// The setting 退订方式: either or both may be empty.
struct TUnsubscribe {
    std::string Mailto; // "unsubscribe@example.com", "mailto:…?subject=退订 {{邮箱}}"
    std::string Link;   // "https://example.com/u?e={{邮箱}}"
    bool Empty() const { return Mailto.empty() && Link.empty(); }
};

// Reads the setting as the user types it: a mailto address and/or an http(s) link, separated by
// blanks or commas (a bare address is the mailto one). Returns what is wrong with it for the user
// (more than one of a kind), into left as it was; empty when it could be read. What it says
// still goes through UnsubscribeProblem.
std::string ReadUnsubscribe(const std::string& text, TUnsubscribe& into);

// What is wrong with the setting, for the user; empty when it can be used. table, when the list
// is one, is where fields other than {{邮箱}} come from (without it, only {{邮箱}} may be used).
std::string UnsubscribeProblem(const TUnsubscribe& unsubscribe, const TAddressTable* table);

// The header lines for one recipient, each "Name: value" with any folding inside (CR LF and a
// blank), without a final CR LF; none when the setting is empty. address: the recipient's
// address; row: the recipient's row of table, when the list is one. The setting must have
// passed UnsubscribeProblem; a field without a value gives an empty text. Raises Exception when
// the values make a line longer than a header line may be (998 bytes).
std::vector<std::string> UnsubscribeHeaders(const TUnsubscribe& unsubscribe, const std::string& address,
                                            const TAddressTable* table = nullptr, size_t row = 0);
