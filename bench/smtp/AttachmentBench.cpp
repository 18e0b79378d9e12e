// Attachment encoding of a 50 MB file: base64 throughput next to a plain memcpy of the same
// bytes in the same run, and the peak resident memory of assembling a message that carries it.
#include "bench/support/Figures.h"
#include "smtp/NMS_Stream.h"
#include "smtp/NMUUE.h"
#include "smtp/NMsmtp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int64_t kSize = int64_t{50} << 20;

std::string gDir;
std::string gFile;

void WriteInputFile() {
    char templ[] = "/tmp/bench_attachments-XXXXXX";
    if (!mkdtemp(templ)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    gDir = templ;
    gFile = gDir + "/input.bin";
    WriteRandomFile(gFile, kSize, 1);
}

void RemoveInputFile() {
    std::remove(gFile.c_str());
    ::rmdir(gDir.c_str());
}

void SetRate(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kSize) / 1e6,
                                                benchmark::Counter::kIsRate);
}

std::string ReadInput() {
    std::ifstream f(gFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The encoder against a plain copy, both into memory that earlier rounds have touched, so that
// the figures compare the work on the bytes.
void Memcpy(benchmark::State& state) {
    const std::string in = ReadInput();
    std::string out(static_cast<size_t>(kSize), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), static_cast<size_t>(kSize));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// As an attachment is encoded: from the file, through the buffered stream, into memory.
void EncodeRound(TFileStream& file, TMemoryStream& memory) {
    TS_BufferStream buffered(memory);
    TNMUUProcessor encoder;
    encoder.InputStream = &file;
    encoder.OutputStream = &buffered;
    encoder.Encode();
    benchmark::DoNotOptimize(memory.Memory());
}

void Base64Encode(benchmark::State& state) {
    TFileStream file(gFile, fmOpenRead);
    TMemoryStream memory;
    memory.Reserve(EncodedSize(kSize, uuMime));
    for (auto _ : state) {
        memory.SetSize(0);  // keeps the memory of the last round
        EncodeRound(file, memory);
    }
    SetRate(state);
}

// The same two into fresh memory every round, as SendAttachments works: on a machine where
// page faults are dear these figures are bound by the faults, for the copy as much as for the
// encoder.
void MemcpyIntoFreshMemory(benchmark::State& state) {
    const std::string in = ReadInput();
    for (auto _ : state) {
        const std::unique_ptr<char[]> out(new char[static_cast<size_t>(kSize)]);
        std::memcpy(out.get(), in.data(), static_cast<size_t>(kSize));
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void Base64EncodeIntoFreshMemory(benchmark::State& state) {
    TFileStream file(gFile, fmOpenRead);
    for (auto _ : state) {
        TMemoryStream memory;
        memory.Reserve(EncodedSize(kSize, uuMime));
        EncodeRound(file, memory);
    }
    SetRate(state);
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Runs in a child process of its own, so that nothing the benchmarks allocated counts.
void MeasureAssemblyPeak() {
    TNMSMTP smtp;
    smtp.PostMessage->FromAddress = "me@x.invalid";
    smtp.PostMessage->ToAddress().Add("you@y.invalid");
    smtp.PostMessage->Body().Add("Hello");
    smtp.PostMessage->Attachments().Add(gFile);
    // Resets the high-water mark to what is resident now, where the kernel allows it.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long baseline = StatusKb("VmRSS");
    smtp.AssembleMail();
    const long peak = StatusKb("VmHWM");
    const double encodedMb = static_cast<double>(EncodedSize(kSize, uuMime)) / 1e6;
    const double aboveMb = static_cast<double>(peak - baseline) * 1024 / 1e6;
    std::printf("Assembly of a message with a 50 MiB attachment: body %.1f MB, encoded part %.1f MB\n",
                static_cast<double>(smtp.BodyStream->Size()) / 1e6, encodedMb);
    std::printf("  peak resident memory above baseline: %.1f MB = %.2f x the encoded size (target < 4)\n",
                aboveMb, aboveMb / encodedMb);
    std::fflush(stdout);
}

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Base64Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(MemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Base64EncodeIntoFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    WriteInputFile();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The client component needs an application object for its event machinery.
        QCoreApplication app(argc, argv);
        MeasureAssemblyPeak();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Target: Base64Encode at least 500 MB/s; Memcpy of the same bytes above for scale.\n");
    RemoveInputFile();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
