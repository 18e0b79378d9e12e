/*
 * Makes a fresh Message-ID, angle brackets included. The part before "@" joins the clock, process
 * id, a counter and random bits; the domain comes from the sender's address, else the host name,
 * else "localhost". Counter and generator are static, so their state carries over from call to
 * call.
 */
#include "smtp/MessageId.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

// Letters, digits, "-" and "." between labels: what may stand after "@" without quoting.
bool IsPlainDomain(std::string_view d) {
    if (d.empty() || d.size() > 253 || d.front() == '.' || d.back() == '.') return false;
    char previous = 0;
    for (const char c : d) {
        // A dot passes just when no dot precedes it: "a..b" fails.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        (c == '.' && previous != '.');
        if (!ok) return false;
        previous = c;
    }
    return true;
}

std::string DomainFor(std::string_view sender) {
    const size_t at = sender.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view domain = sender.substr(at + 1);
        while (!domain.empty() && (domain.back() == '>' || domain.back() == ' ')) domain.remove_suffix(1);
        if (IsPlainDomain(domain)) return std::string(domain);
    }
    char host[256] = {};
    // The last byte of the zeroed buffer is held back, so the name stays terminated even when cut
    // short.
    if (::gethostname(host, sizeof host - 1) == 0 && IsPlainDomain(host)) return host;
    return "localhost";
}

uint64_t RandomBits() {
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator();
}

} // namespace

std::string MakeMessageId(std::string_view senderAddress) {
    static std::atomic<uint32_t> count{0};
    static const unsigned long pid = static_cast<unsigned long>(::getpid()); // one system call, not one a message
    using namespace std::chrono;
    const auto micros = static_cast<unsigned long long>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    char unique[96];
    // At most 56 hex digits and three dots, which fits the buffer.
    std::snprintf(unique, sizeof unique, "%llx.%lx.%x.%016llx", micros, pid,
                  static_cast<unsigned>(++count), static_cast<unsigned long long>(RandomBits()));
    return "<" + std::string(unique) + "@" + DomainFor(senderAddress) + ">";
}
