// What the always-on trace costs a serial call on a pseudo-terminal: the library's calls
// (trace file kept open, one write per line) against the same transport calls traced by a
// writer that opens and closes the file for every line, and against no trace at all.
#include <benchmark/benchmark.h>

#include "SerialTransport.h"
#include "TraceWriter.h"
#include "TtyTransport.h"

#include "trelink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The port number for the library calls. It also names the TRELINK_COM40 variable that points at
// the fixture's pseudo-terminal slave.
constexpr int kPort = 40;
const trelink::ReadTimeouts kReadTimeouts{1000, 200, 1000};
const trelink::WriteTimeouts kWriteTimeouts{1000, 1000};

// The per-line writer: open for appending, write, close.
void ReopeningTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each line opens dplrs232.log in the working directory for appending, writes, and closes it. If
// the open fails, the line is dropped.
void ReopeningTrace(const char* format, ...)
{
    FILE* file = std::fopen("dplrs232.log", "a");
    if (file == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fclose(file);
}

// One temporary directory and one pseudo-terminal, set up on first use and shared by every
// benchmark through Env.
struct Fixture {
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trelink-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::filesystem::current_path(dir);
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        // The slave path is both opened directly by the transport benchmarks and exported for
        // Com_Open.
        slave = ::ptsname(master);
        ::setenv(("TRELINK_COM" + std::to_string(kPort)).c_str(), slave.c_str(), 1);
    }
    ~Fixture()
    {
        ::close(master);
        std::filesystem::remove_all(dir);
    }
    void Feed(std::size_t n) const
    {
        // The write result is ignored. Refill and Drain only need the bytes to show up on the
        // other end.
        const std::vector<std::uint8_t> bytes(n, 0x5A);
        (void)::write(master, bytes.data(), n);
    }
    // Keeps bytes waiting on the line, so that each timed one-byte read finds its byte there.
    void Refill(benchmark::State& state, std::size_t& waiting) const
    {
        // Counts down bytes assumed waiting. At zero, it pauses timing, feeds 1000 bytes, waits 5
        // ms and sets waiting to 999, because this iteration reads one. So the refill happens on
        // iteration 1, then again on iteration 1001.
        if (waiting != 0) {
            --waiting;
            return;
        }
        state.PauseTiming();
        Feed(kRefill);
        ::usleep(5000); // let the pseudo-terminal hand the bytes to the line
        waiting = kRefill - 1;
        state.ResumeTiming();
    }
    static constexpr std::size_t kRefill = 1000;

    // Reads back what a timed write sent, so the pseudo-terminal's buffer does not fill. One
    // second of silence or a failed read ends it early.
    void Drain(std::size_t n) const
    {
        std::uint8_t buffer[512];
        std::size_t got = 0;
        while (got < n) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) != 1)
                return;
            const ssize_t r = ::read(master, buffer, sizeof buffer);
            if (r <= 0)
                return;
            got += static_cast<std::size_t>(r);
        }
    }

    std::filesystem::path dir;
    int master = -1;
    std::string slave;
};

Fixture& Env()
{
    // A function-local static, built on the first benchmark's call and destroyed at program exit.
    static Fixture fixture;
    return fixture;
}

void BM_Read1_Library(benchmark::State& state)
{
    Fixture& env = Env();
    if (Com_Open(kPort, 115200) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    // Discards bytes left over from earlier benchmarks, because Refill's count starts from zero.
    Com_PurgeRead(kPort);
    std::uint8_t byte = 0;
    std::size_t waiting = 0;
    for (auto _ : state) {
        env.Refill(state, waiting);
        benchmark::DoNotOptimize(Com_Read(kPort, 1, &byte));
    }
    Com_Close(kPort);
}

// The template flag picks at compile time whether the transport read is wrapped in the same two
// trace lines, each written by reopening the file.
template <bool kTraceEachLineReopening>
void ReadWithTransport(benchmark::State& state)
{
    Fixture& env = Env();
    auto transport = trelink::CTtyTransport::Open(env.slave, 115200);
    if (!transport) {
        state.SkipWithError("open failed");
        return;
    }
    // Discards leftover input, as Com_PurgeRead does in the library benchmark, so the refill count
    // holds.
    transport->PurgeInput();
    std::uint8_t byte = 0;
    std::size_t waiting = 0;
    for (auto _ : state) {
        env.Refill(state, waiting);
        if (kTraceEachLineReopening)
            ReopeningTrace("Rs232ReadData(%d, %u)\n", kPort, 1u);
        const trelink::ReadOutcome outcome = transport->Read(&byte, 1, kReadTimeouts);
        if (kTraceEachLineReopening) {
            trelink::HexText hex;
            trelink::RenderHex(&byte, outcome.count, hex);
            // Writes 1 for an Immediate outcome and 2 for any other kind.
            ReopeningTrace("Rs232ReadData(%d) : read %u, pData={%s}\n",
                           outcome.kind == trelink::ReadOutcome::Kind::Immediate ? 1 : 2,
                           static_cast<unsigned>(outcome.count), hex.text);
        }
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_Read1_ReopeningTrace(benchmark::State& state) { ReadWithTransport<true>(state); }
void BM_Read1_Untraced(benchmark::State& state) { ReadWithTransport<false>(state); }

void BM_Write256_Library(benchmark::State& state)
{
    Fixture& env = Env();
    if (Com_Open(kPort, 115200) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::uint8_t> data(256, 0xA5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Com_Write(kPort, 256, data.data()));
        // Draining happens with timing paused, so only the write call is measured.
        state.PauseTiming();
        env.Drain(256);
        state.ResumeTiming();
    }
    Com_Close(kPort);
}

template <bool kTraceEachLineReopening>
void WriteWithTransport(benchmark::State& state)
{
    Fixture& env = Env();
    auto transport = trelink::CTtyTransport::Open(env.slave, 115200);
    if (!transport) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::uint8_t> data(256, 0xA5);
    for (auto _ : state) {
        if (kTraceEachLineReopening) {
            trelink::HexText hex;
            trelink::RenderHex(data.data(), data.size(), hex);
            ReopeningTrace("Rs232WriteData(port=%u, len=%u, pData={%s}\n", kPort, 256u, hex.text);
        }
        benchmark::DoNotOptimize(transport->Write(data.data(), data.size(), kWriteTimeouts));
        state.PauseTiming();
        env.Drain(256);
        state.ResumeTiming();
    }
}

void BM_Write256_ReopeningTrace(benchmark::State& state) { WriteWithTransport<true>(state); }
void BM_Write256_Untraced(benchmark::State& state) { WriteWithTransport<false>(state); }

void BM_TraceLine_Library(benchmark::State& state)
{
    // Env makes the fixture's directory the working directory, so the trace file is written there.
    Env();
    for (auto _ : state)
        DPL_log("Rs232ReadData(%d, %u)\n", kPort, 1u);
}

// The same trace line, with the log file opened and closed for every line.
void BM_TraceLine_Reopening(benchmark::State& state)
{
    Env();
    for (auto _ : state)
        ReopeningTrace("Rs232ReadData(%d, %u)\n", kPort, 1u);
}

} // namespace

BENCHMARK(BM_Read1_Library);
BENCHMARK(BM_Read1_ReopeningTrace);
BENCHMARK(BM_Read1_Untraced);
BENCHMARK(BM_Write256_Library);
BENCHMARK(BM_Write256_ReopeningTrace);
BENCHMARK(BM_Write256_Untraced);
BENCHMARK(BM_TraceLine_Library);
BENCHMARK(BM_TraceLine_Reopening);

// Provides main, which runs every registered benchmark.
BENCHMARK_MAIN();
