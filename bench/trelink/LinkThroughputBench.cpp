// Link throughput of Upgrade-channel messages as a fraction of the line's bound
// (baud / 10 bytes a second with 8N1 framing). The device end runs here over a
// pseudo-terminal and paces itself as a real line would: a frame is answered only after
// its bytes and the ACK could have crossed the wire, and frames it sends arrive no faster
// than the wire carries them. Real time (TESSARY_TIME_WARP is ignored for the figures).
//
//   trelink_link_throughput_bench [messages]   (default 200)
#include "trelink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The link number for every Dpl_ call. It also names the TRELINK_COM9 variable that points the
// library at the pseudo-terminal.
constexpr int kLink = 9;

// Each byte takes 10 bit times: a start bit, 8 data bits and a stop bit. For example, 260 bytes at
// 115200 baud take about 22.6 ms.
double WireSeconds(std::size_t bytes, std::uint32_t baud) { return static_cast<double>(bytes) * 10.0 / baud; }

// Repeats over partial writes until every byte is out. It stops silently on an error or a
// zero-byte write.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Device that receives: parses frames, ACKs each after its wire time.
void ReceivingDevice(int master, std::uint32_t baud, std::atomic<bool>& stop)
{
    // expect is the full length of the current frame once its length byte is seen, and have counts
    // the frame's bytes so far.
    std::size_t expect = 0, have = 0;
    Clock::time_point frameStart{};
    while (!stop) {
        pollfd pfd{master, POLLIN, 0};
        // The 20 ms poll lets the loop see the stop flag soon after it is set.
        if (::poll(&pfd, 1, 20) != 1)
            continue;
        std::uint8_t buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (have == 0)
                frameStart = Clock::now();
            ++have;
            // The second byte is the length, where 0 stands for 255 payload bytes. The frame adds
            // 4 bytes: channel, length, check and trailer. So a length of 255 gives a 259-byte
            // frame.
            if (have == 2)
                expect = (buffer[i] == 0 ? 255 : buffer[i]) + 4;
            if (have >= 2 && have == expect) {
                // The ACK is due one frame-plus-ACK wire time after the frame's first byte. For
                // example, 259 + 1 = 260 bytes at 115200 baud gives about 22.6 ms.
                const auto due = frameStart + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(WireSeconds(expect + 1, baud)));
                std::this_thread::sleep_until(due);
                WriteAll(master, {0x06});
                have = 0;
            }
        }
    }
}

// Lays out channel, length byte, payload, the XOR of channel, length and payload, then 0x03. The
// length byte is a separate argument so that 0 can be sent for a 255-byte part of a longer
// message.
std::vector<std::uint8_t> Frame(std::uint8_t lengthByte, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out = {DPL_CHANNEL_UPGRADE, lengthByte};
    std::uint8_t check = DPL_CHANNEL_UPGRADE ^ lengthByte;
    for (std::uint8_t b : payload) {
        out.push_back(b);
        check ^= b;
    }
    out.push_back(check);
    out.push_back(0x03);
    return out;
}

// Waits for one byte from the library (its ACK).
bool AwaitAck(int master)
{
    // An empty or failed read polls again. Two seconds of silence, or any byte other than 0x06,
    // gives false.
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) != 1)
            return false;
        std::uint8_t byte = 0;
        if (::read(master, &byte, 1) == 1)
            return byte == 0x06;
    }
}

struct Result {
    double seconds = 0;
    std::size_t payload = 0;
    bool ok = true;
};

// A device thread ACKs every frame while the host sends. ten warm-up messages go first, and ok
// turns false if any timed send does not return 1.
Result SendDirection(int master, std::uint32_t baud, int messages, std::uint16_t size)
{
    std::atomic<bool> stop{false};
    std::thread device(ReceivingDevice, master, baud, std::ref(stop));
    std::vector<std::uint8_t> message(size, 0x3C);
    for (int i = 0; i < 10; ++i) // warm-up, not measured
        Dpl_UpgradeSendMsg(kLink, size, message.data());
    Result result;
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i)
        result.ok = Dpl_UpgradeSendMsg(kLink, size, message.data()) == 1 && result.ok;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.payload = static_cast<std::size_t>(messages) * size;
    // The device thread sees the flag within its 20 ms poll, so join returns promptly.
    stop = true;
    device.join();
    return result;
}

Result ReceiveDirection(int master, std::uint32_t baud, int messages, std::uint16_t size, bool pollEveryMs)
{
    // Turned on for this run and off again at the end. The device's AwaitAck waits for the
    // library's ACK of each frame it sends.
    Dpl_UpgradeSetAckResponse(kLink, 1);
    std::atomic<bool> deviceOk{true};
    std::thread device([&] {
        std::vector<std::uint8_t> payload(255, 0x6B);
        for (int i = 0; i < messages && deviceOk; ++i) {
            std::size_t left = size;
            while (left != 0 && deviceOk) {
                // Messages longer than 255 bytes go out in parts. For example, 510 bytes become
                // two 255-byte frames, the first with length byte 0 and the last with 255.
                const std::size_t part = left > 255 ? 255 : left;
                payload.resize(part);
                const auto frame = Frame(left > 255 ? 0 : static_cast<std::uint8_t>(part), payload);
                // The device sleeps a frame's wire time before writing it, so frames arrive no
                // faster than the line could carry them.
                std::this_thread::sleep_for(std::chrono::duration<double>(WireSeconds(frame.size(), baud)));
                WriteAll(master, frame);
                // A missing ACK stops the device, and deviceOk also ends the host's polling loop.
                if (!AwaitAck(master))
                    deviceOk = false;
                left -= part;
            }
        }
    });
    Result result;
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    int got = 0;
    const auto start = Clock::now();
    // The 120 s limit ends the host loop even if messages stop arriving.
    const auto limit = start + std::chrono::seconds(120);
    while (got < messages && Clock::now() < limit && deviceOk) {
        if (Dpl_UpgradePollMsg(kLink, &length, buffer) == 1) {
            ++got;
            result.payload += length;
        } else if (pollEveryMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A run counts as ok only if every message arrived and the device saw every ACK.
    result.ok = got == messages && deviceOk;
    device.join();
    Dpl_UpgradeSetAckResponse(kLink, 0);
    return result;
}

void Report(const char* what, std::uint32_t baud, std::uint16_t size, const Result& r)
{
    // For example, 11000 B/s against the 11520 B/s bound at 115200 baud prints 95.5 %.
    const double rate = static_cast<double>(r.payload) / r.seconds;
    const double bound = baud / 10.0;
    std::printf("%-34s %8u baud %4u-byte msgs: %9.0f B/s of %8.0f B/s = %5.1f %%%s\n", what, baud, size, rate, bound,
                100.0 * rate / bound, r.ok ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument reads as 0 messages.
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
    ::unsetenv("TESSARY_TIME_WARP");
    ::unsetenv("TESSARY_SIM");
    // The run happens in a fresh temporary directory, so files left in the working directory are
    // removed with it at the end.
    std::string pattern = (std::filesystem::temp_directory_path() / "trelink-bench-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::filesystem::current_path(dir);

    std::printf("Upgrade-channel throughput, %d messages per figure; the line bound is baud/10 bytes/s.\n", messages);
    // A full frame carries 255 payload bytes in 259 bytes plus a 1-byte ACK, and 255 / 260 is 98.1
    // %.
    std::printf("Stop-and-wait alone allows 255/(259+1) = 98.1 %% for full frames.\n");
    for (std::uint32_t baud : {115200u, 921600u}) {
        // The benchmark keeps the master end of a new pseudo-terminal. The library opens the slave
        // end through the TRELINK_COM9 variable.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        ::setenv(("TRELINK_COM" + std::to_string(kLink)).c_str(), ::ptsname(master), 1);
        if (Dpl_Open(kLink, baud) != 1) {
            std::printf("cannot open the link at %u baud\n", baud);
            return 1;
        }
        Report("host -> device (send)", baud, 255, SendDirection(master, baud, messages, 255));
        // Half as many 510-byte messages keep the total payload equal to the 255-byte run.
        Report("host -> device (send)", baud, 510, SendDirection(master, baud, messages / 2, 510));
        Report("device -> host (tight poll)", baud, 255, ReceiveDirection(master, baud, messages, 255, false));
        Report("device -> host (poll every 1 ms)", baud, 255, ReceiveDirection(master, baud, messages, 255, true));
        Dpl_Close(kLink);
        ::close(master);
    }
    // The process leaves the directory before removing it.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
