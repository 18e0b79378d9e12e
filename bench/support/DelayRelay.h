#pragma once
// A TCP relay on a free loopback port that forwards every connection to a target port and
// holds each chunk back for a fixed delay in each direction: a server that far away on the
// network, for the latency benchmark. It runs on threads of its own, so the client under test
// keeps its event loop to itself. Header-only.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayRelay {
public:
    // oneWay: the delay of each direction (a round trip takes twice that).
    DelayRelay(int targetPort, std::chrono::milliseconds oneWay) : FTarget(targetPort), FDelay(oneWay) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Loopback(0);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        ::listen(FListen, 16);
        FAcceptor = std::thread([this] { AcceptLoop(); });
    }
    ~DelayRelay() {
        FStopping = true;
        ::shutdown(FListen, SHUT_RDWR);
        FAcceptor.join();
        ::close(FListen);
        std::lock_guard<std::mutex> lock(FPipesMutex);
        for (auto& p : FPipes) p->Join();
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;
    int Port() const { return FPort; }

private:
    using Clock = std::chrono::steady_clock;

    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    // One direction of one connection: a reader that stamps each chunk with the time it may
    // leave, and a writer that sends it then. An empty chunk stands for the end of the stream.
    class Pipe {
    public:
        Pipe(int from, int to, std::chrono::milliseconds delay) : FFrom(from), FTo(to), FDelay(delay) {
            FReader = std::thread([this] { ReadLoop(); });
            FWriter = std::thread([this] { WriteLoop(); });
        }
        void Join() {
            if (FReader.joinable()) FReader.join();
            if (FWriter.joinable()) FWriter.join();
        }

    private:
        struct Chunk {
            Clock::time_point Due;
            std::string Bytes;
        };
        void ReadLoop() {
            std::vector<char> buf(1 << 16);
            for (;;) {
                const ssize_t n = ::recv(FFrom, buf.data(), buf.size(), 0);
                Chunk c{Clock::now() + FDelay, n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string()};
                {
                    std::lock_guard<std::mutex> lock(FMutex);
                    FQueue.push_back(std::move(c));
                }
                FReady.notify_one();
                if (n <= 0) return;
            }
        }
        void WriteLoop() {
            for (;;) {
                Chunk c;
                {
                    std::unique_lock<std::mutex> lock(FMutex);
                    FReady.wait(lock, [this] { return !FQueue.empty(); });
                    c = std::move(FQueue.front());
                    FQueue.pop_front();
                }
                std::this_thread::sleep_until(c.Due);
                if (c.Bytes.empty()) {
                    ::shutdown(FTo, SHUT_WR);
                    return;
                }
                size_t sent = 0;
                while (sent < c.Bytes.size()) {
                    const ssize_t n = ::send(FTo, c.Bytes.data() + sent, c.Bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::shutdown(FFrom, SHUT_RD);
                        return;
                    }
                    sent += static_cast<size_t>(n);
                }
            }
        }
        int FFrom, FTo;
        std::chrono::milliseconds FDelay;
        std::mutex FMutex;
        std::condition_variable FReady;
        std::deque<Chunk> FQueue;
        std::thread FReader, FWriter;
    };

    void AcceptLoop() {
        for (;;) {
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (FStopping) return;
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = Loopback(FTarget);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(FPipesMutex);
            // The descriptors live as long as the relay: a pipe may still be draining.
            FPipes.push_back(std::make_unique<Pipe>(client, server, FDelay));
            FPipes.push_back(std::make_unique<Pipe>(server, client, FDelay));
        }
    }

    int FTarget;
    std::chrono::milliseconds FDelay;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
    std::mutex FPipesMutex;
    std::vector<std::unique_ptr<Pipe>> FPipes;
};
