#pragma once
// What the workspace benchmarks share: best-of-a-few timing with the processor time of the best
// run, and the customer records they work on. Header-only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

// Wall-clock seconds of the best of a few runs, and the processor time of that run: on a busy
// machine the second shows what the work itself costs.
struct TFigure {
    double Wall = 1e300, Cpu = 0;
};

inline double CpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs prepare (not measured) and then f, a few times; the best run. settle runs after f and
// counts (what a click leaves for the event loop belongs to its cost).
inline TFigure Measure(const std::function<void()>& prepare, const std::function<void()>& f,
                       const std::function<void()>& settle = {}, int runs = 3) {
    TFigure best;
    for (int r = 0; r < runs; ++r) {
        if (prepare) prepare();
        const double cpu0 = CpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        if (settle) settle();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (wall < best.Wall) best = {wall, CpuNow() - cpu0};
    }
    return best;
}

inline TFigure Measure(const std::function<void()>& f, int runs = 3) { return Measure({}, f, {}, runs); }

// "1.234 s (cpu 1.100 s)"
inline std::string Text(const TFigure& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f s (cpu %.3f s)", f.Wall, f.Cpu);
    return buf;
}

// A file of size bytes of every value (a generator started at seed), written in pieces so that
// making it costs no memory.
inline void WriteRandomFile(const std::string& path, int64_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    uint32_t state = seed;
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(piece.size())) {
        for (auto& c : piece) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 23);
        }
        out.write(piece.data(), static_cast<std::streamsize>(std::min<int64_t>(size - done, piece.size())));
    }
}

inline std::string Address(int customer) { return "user" + std::to_string(customer) + "@example.invalid"; }

// One customer record of four lines and the rule line below it.
inline void AppendCustomerRecord(std::string& text, int c) {
    text += "客户编号：C" + std::to_string(1000000 + c) + "\r\n";
    text += "姓名：客户" + std::to_string(c) + "\r\n";
    text += "  Email: " + Address(c) + "  \r\n";
    text += "电话：138" + std::to_string(10000000 + c) + "\r\n";
    text += "--------------------\r\n";
}
