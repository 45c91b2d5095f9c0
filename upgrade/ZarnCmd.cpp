/*
 * Keeps relay state for each port in two 256-entry tables indexed by the port number's low 8 bits:
 * a mode, and the programmer's record of operations and sinks. zarnstart wakes the relay with a
 * DTR pattern and puts the port in command mode. zarncmd_send sends one command byte and expects
 * 'Y' back. zarnavr sends 'V', switches the port to programming mode and registers zarnavr_read
 * and zarnavr_write, which the zarnavr_port_* wrappers then call. Both operations refuse work
 * until zarnavr has succeeded.
 */
#include "upgrade/ZarnCmd.h"

#include "platform/Clock.h"
#include "trelink/include/trelink.h"

#include <array>
#include <atomic>

namespace {

// Zero-initialised, so every port starts in RELAY_MODE_UNUSED with an empty record.
std::array<std::atomic<int>, kRelayPortCount> g_relayMode{};
std::array<AvrPort, kRelayPortCount> g_avrPorts{};

// Ports 0x1FF and 0xFF share index 255, and every index stays inside the 256-entry tables.
int Index(int port) { return port & 0xFF; }

} // namespace

AvrPort& zarnavr_port(int port) { return g_avrPorts[static_cast<std::size_t>(Index(port))]; }

// Callers go through the port's record, so they use whatever zarnavr registered, and an empty
// record gives 0.
int zarnavr_port_read(int port, std::uint16_t length, std::uint8_t* buffer)
{
    const AvrPort& p = zarnavr_port(port);
    return p.read != nullptr ? p.read(port, length, buffer) : 0;
}

int zarnavr_port_write(int port, std::uint16_t length, const std::uint8_t* data)
{
    const AvrPort& p = zarnavr_port(port);
    return p.write != nullptr ? p.write(port, length, data) : 0;
}

void zarnavr_port_message(int port, const char* text)
{
    const AvrPort& p = zarnavr_port(port);
    if (p.message != nullptr)
        p.message("%s", text);
}

void zarnavr_port_progress(int port, int percent)
{
    const AvrPort& p = zarnavr_port(port);
    if (p.progress != nullptr)
        p.progress(percent);
}

int zarn_relay_mode(int port) { return g_relayMode[static_cast<std::size_t>(Index(port))].load(); }

int zarncmd_start(int port)
{
    port = Index(port);
    Com_PurgeRead(port);

    // DTR low 200 ms, high 10 ms, then three 10 ms low/high pulses: the relay's wake-up.
    struct Level {
        int dtr;
        std::uint64_t ms;
    };
    constexpr Level kPattern[] = {{0, 200}, {1, 10}, {0, 10}, {1, 10}, {0, 10}, {1, 10}, {0, 10}, {1, 10}};
    for (const Level& step : kPattern) {
        if (Com_SetDtr(port, step.dtr) == 0)
            return 0;
        platform::SleepMs(step.ms);
    }
    platform::SleepMs(1100);

    std::uint8_t byte = 0;
    // If no byte arrives at all, the relay gave no answer and the start fails.
    if (Com_Read(port, 1, &byte) == 0)
        return 0;
    std::uint8_t last = byte;
    // The answer ends when the line has been quiet for one read time-out. A relay that
    // never goes quiet is not answering the start sequence.
    const std::uint64_t drainEnd = platform::NowMs() + kRelayDrainLimitMs;
    int drained = 1;
    // Example: the relay sends 'O','K','Y' and then goes quiet; the read after 'Y' fails, last is
    // 'Y', and the result is 1. The 4097th byte, or reaching 5000 ms, fails the start.
    while (Com_Read(port, 1, &byte) != 0) {
        last = byte;
        if (++drained > kRelayDrainLimitBytes || platform::NowMs() >= drainEnd)
            return 0;
    }
    return last == kRelayAck ? 1 : 0;
}

int zarnstart(int port)
{
    if (zarncmd_start(port) == 0)
        return 0;
    // Only a successful start sets command mode; a failed start leaves the mode unchanged.
    g_relayMode[static_cast<std::size_t>(Index(port))] = RELAY_MODE_COMMAND;
    return 1;
}

int zarncmd_send(int port, std::uint8_t command)
{
    port = Index(port);
    Com_PurgeRead(port);
    if (Com_Write(port, 1, &command) == 0)
        return 0;
    platform::SleepMs(100);
    std::uint8_t answer = 0;
    if (Com_Read(port, 1, &answer) == 0)
        return 0;
    // Only one answer byte is read, and anything other than 'Y', or no byte, gives 0.
    return answer == kRelayAck ? 1 : 0;
}

int zarncmd_ping(int port) { return zarncmd_send(port, kRelayCmdPing); }

int zarncmd_reboot(int port) { return zarncmd_send(port, kRelayCmdReboot); }

int zarnavr(int port, AvrMessageSink message, AvrProgressSink progress)
{
    if (zarncmd_send(port, kRelayCmdAvr) == 0)
        return 0;
    // The mode changes only after the relay acknowledges 'V'.
    g_relayMode[static_cast<std::size_t>(Index(port))] = RELAY_MODE_PROGRAMMING;
    AvrPort& record = zarnavr_port(port);
    record.device = 0;
    record.read = zarnavr_read;
    record.write = zarnavr_write;
    record.message = message;
    record.progress = progress;
    Com_SetReadTimeout(Index(port), 200);
    return 1;
}

int zarnavr_read(int port, std::uint16_t length, std::uint8_t* buffer)
{
    if (zarn_relay_mode(port) != RELAY_MODE_PROGRAMMING)
        return 0;
    port = Index(port);
    std::uint16_t stored = 0;
    int failures = 0;
    // Each byte that arrives resets the failure count, so only three failed reads in a row, with
    // 10 ms pauses between them, give up; with length 4 and one miss after byte 2, the read still
    // returns 1.
    while (stored < length) {
        if (Com_Read(port, 1, &buffer[stored]) != 0) {
            ++stored;
            failures = 0;
            continue;
        }
        if (++failures >= 3)
            return 0;
        platform::SleepMs(10);
    }
    return 1;
}

int zarnavr_write(int port, std::uint16_t length, const std::uint8_t* data)
{
    if (zarn_relay_mode(port) != RELAY_MODE_PROGRAMMING)
        return 0;
    port = Index(port);
    // Discards stale input before each frame, so later reads see only replies to this write.
    Com_PurgeRead(port);
    return Com_Write(port, length, data);
}
