// How long the simulator's serial line takes: one AT exchange, and a 60000-byte echo, with
// and without the wire time of 115200 baud. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "sim/Simulator.h"
#include "trelink.h"

namespace {

// Elapsed steady-clock time since the given point, as a double in seconds.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads one byte at a time until the text ends with "\r\nOK\r\n". The tail is compared only once
// at least 6 bytes have arrived. A read that does not return exactly 1 byte within 200 ms stops
// the loop, so an error reply or silence returns whatever came.
std::string ReadUntilOk(int port)
{
    std::string text;
    Com_SetReadTimeout(port, 200);
    char c = 0;
    while (text.size() < 6 || text.compare(text.size() - 6, 6, "\r\nOK\r\n") != 0) {
        if (Com_Read(port, 1, &c) != 1)
            break;
        text.push_back(c);
    }
    return text;
}

void Run(bool wireTime)
{
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char templ[] = "/tmp/tessary-simbench-XXXXXX";
    if (::mkdtemp(templ) == nullptr)
        return;
    const std::string dir = templ;
    ::setenv("TESSARY_SIM", dir.c_str(), 1);
    sim::SimulatorOptions options;
    options.dir = dir;
    options.wireTime = wireTime;
    sim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return;
    }
    // Port 4 is opened at 115200 baud, and its result is not checked.
    Com_Open(4, 115200);
    const int rounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The command is 8 bytes including the '\r', matching the count passed to Com_Write.
        const char cmd[] = "AT+CGMM\r";
        Com_Write(4, 8, cmd);
        ReadUntilOk(4);
    }
    // The average time of one exchange, for example 0.4 s over 200 rounds gives 2 ms.
    const double at = Seconds(start) / rounds;

    const std::size_t bulk = 60000; // one Com_Write carries at most 65535 bytes
    std::string text(bulk, 'A');
    start = std::chrono::steady_clock::now();
    // The whole buffer goes out in one call, and the same number of bytes is then read back as the
    // echo.
    Com_Write(4, static_cast<int>(bulk), text.data());
    std::string back(bulk, '\0');
    Com_SetReadTimeout(4, 2000);
    Com_Read(4, static_cast<int>(bulk), back.data());
    // The echo time covers both the write and the read back.
    const double echo = Seconds(start);
    Com_Close(4);
    simulator.Stop();
    std::filesystem::remove_all(dir);
    std::printf("wire time %-3s  AT+CGMM round trip %7.3f ms   60000-byte echo %7.3f s (%.0f bytes/s)\n",
                wireTime ? "on" : "off", at * 1000.0, echo, static_cast<double>(bulk) / echo);
}

} // namespace

int main()
{
    const std::string cwd = std::filesystem::temp_directory_path().string();
    if (::chdir(cwd.c_str()) != 0)
        return 1;
    // When TESSARY_TIME_WARP is unset, the header shows 1.
    std::printf("Simulator serial line (TESSARY_TIME_WARP=%s)\n",
                std::getenv("TESSARY_TIME_WARP") ? std::getenv("TESSARY_TIME_WARP") : "1");
    Run(false);
    Run(true);
    // 115200 baud over 10 bits a byte is 11520 bytes/s, and 60000 / 11520 is about 5.21 s.
    std::printf("(115200 baud carries 11520 bytes/s; a 60000-byte echo then takes about 5.2 s)\n");
    return 0;
}
