// Two figures of the socket client:
//  1. the CPU time that a client spends waiting 5 s for a peer that never answers (target: under
//     0.05 s, i.e. the wait blocks instead of spinning);
//  2. Transaction round trips per second against a peer in another process, next to a plain
//     blocking-socket loop doing the same exchange in the same run (target: at least 0.8 of it).

#include "socket/Psock.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// User plus system time of this process, all threads included. The replying peer is a separate
// process, so its work does not count here.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Binds to port 0, which lets the kernel pick a free port, and hands that port back through the
// reference. The caller owns the returned descriptor; a failed bind or listen ends the program
// with status 2.
int LoopbackListener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    // The chosen port is known only after bind, so the address is read back from the socket before
    // the port is taken from it.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The peer process: answers every line of every connection with one reply line.
[[noreturn]] void ServeReplies(int listener) {
    static const char reply[] = "250 OK\r\n";
    // Serves one connection at a time, and the next waits in the listen backlog until the current
    // one closes. The loop has no exit, so the parent has to end this process with a signal.
    for (;;) {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        // Sends each short reply at once instead of letting the kernel hold it back to merge it
        // with later data, which would distort the round-trip figures.
        const int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buffer[4096];
        ssize_t n;
        // Replies are counted by newlines, not by reads, so a command split over two reads still
        // gets exactly one reply. A closed connection makes recv return 0 and ends the loop.
        while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n' && ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0)
                    break;
        ::close(c);
    }
}

// The same exchange as Transaction("NOOP") on a plain blocking socket.
double PlainRoundTrips(uint16_t port, double seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    static const char command[] = "NOOP\r\n";
    char line[256];
    long trips = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        // The clock is read once per 100 trips, which keeps its cost out of the figure. The last
        // batch may run past the deadline.
        for (int i = 0; i < 100; ++i) {
            ::send(fd, command, sizeof command - 1, MSG_NOSIGNAL);
            size_t got = 0;
            // TCP may deliver a reply in pieces, so reading goes on until the last byte is a
            // newline. With one command outstanding at a time, nothing can follow that newline.
            while (got == 0 || line[got - 1] != '\n') {
                const ssize_t n = ::recv(fd, line + got, sizeof line - got, 0);
                if (n <= 0) {
                    std::fprintf(stderr, "plain loop: peer gone\n");
                    std::exit(2);
                }
                got += static_cast<size_t>(n);
            }
            ++trips;
        }
    }
    // Divides by the time really spent, not by the time asked for, because of the overrun: 30000
    // trips in 1.5 s give 20000 per second.
    const double rate = trips / Seconds(Clock::now() - start);
    ::close(fd);
    return rate;
}

double TransactionRoundTrips(uint16_t port, double seconds) {
    TPowersock client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.TimeOut = 5000;
    client.Connect();
    long trips = 0;
    // Timing starts after Connect and stops before Disconnect, as in the plain loop, so both rates
    // cover the exchanges alone.
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        for (int i = 0; i < 100; ++i) {
            client.Transaction("NOOP");
            if (client.ReplyNumber != 250) {
                std::fprintf(stderr, "transaction: unexpected reply '%s'\n", client.LastReply.c_str());
                std::exit(2);
            }
            ++trips;
        }
    }
    const double rate = trips / Seconds(Clock::now() - start);
    client.Disconnect();
    return rate;
}

// Connect succeeds although nobody accepts, because the kernel completes the handshake for a
// listening socket. ReadLn then waits for data that never comes.
void SilentWait() {
    uint16_t port = 0;
    const int listener = LoopbackListener(port); // never accepts: the peer says nothing
    TPowersock client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.TimeOut = 5000;
    client.Connect();
    // Both readings are taken after Connect, so the cost of setting up the connection stays out of
    // the figures.
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    // The expected way out is EAbortError once the timeout expires, hence the empty handler. A
    // normal return means that something was read, and is reported.
    try {
        client.ReadLn();
        std::printf("silent wait: the peer answered?\n");
    } catch (const EAbortError&) {
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = Seconds(Clock::now() - wall0);
    std::printf("silent peer, ReadLn with TimeOut 5000: %.2f s wall, %.4f s CPU (target: under 0.05 s) %s\n", wall,
                cpu, cpu < 0.05 ? "ok" : "MISSED");
    ::close(listener);
}

} // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    // Listening starts before the fork, so the child inherits a ready socket and the parent
    // already knows the port. A connection made before the child first calls accept simply queues.
    const int listener = LoopbackListener(port);
    const pid_t peer = ::fork(); // before any thread of Qt exists
    if (peer == 0)
        ServeReplies(listener);
    ::close(listener);

    QCoreApplication app(argc, argv);
    SilentWait();

    // Alternate the two loops so that the noise of a shared machine falls on both alike.
    const double seconds = 1.5;
    std::vector<double> plain, transaction;
    for (int round = 0; round < 3; ++round) {
        plain.push_back(PlainRoundTrips(port, seconds));
        transaction.push_back(TransactionRoundTrips(port, seconds));
    }
    // Other load on the machine can only lower a rate, so the highest round is the closest to what
    // each loop can do.
    const double bestPlain = *std::max_element(plain.begin(), plain.end());
    const double bestTransaction = *std::max_element(transaction.begin(), transaction.end());
    // For example, 17000 transactions against 20000 plain trips per second give 0.85, which meets
    // the target.
    const double ratio = bestTransaction / bestPlain;
    std::printf("round trips per second, peer in another process (best of 3 x %.1f s):\n", seconds);
    std::printf("  plain blocking socket: %.0f\n", bestPlain);
    std::printf("  TPowersock::Transaction: %.0f\n", bestTransaction);
    std::printf("  ratio: %.2f (target: at least 0.80) %s\n", ratio, ratio >= 0.8 ? "ok" : "MISSED");

    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
    // A missed target is only printed and leaves the exit status at 0; status 2 marks a socket
    // failure or an unexpected reply.
    return 0;
}
