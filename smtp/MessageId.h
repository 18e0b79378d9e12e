#pragma once
// Message-ID values that no other message carries: made of the moment, the process, a count and
// random bits, at the sender's domain.

#include <string>
#include <string_view>

// "<unique@domain>": the domain of the sender address when it is a plain domain name, else this
// host's name, else "localhost".
std::string MakeMessageId(std::string_view senderAddress);
