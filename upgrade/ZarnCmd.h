// The relay in the handset that reaches the auxiliary (ATmega) processor over the serial
// port: a DTR pulse pattern starts it, single-byte commands are answered with 'Y', and 'V'
// switches it to AVR programming mode, where the programmer's frames go through the read and
// write operations registered for the port.
#pragma once

#include <cstdint>

// Relay modes, one per port.
enum RelayMode : int {
    RELAY_MODE_UNUSED = 0,
    RELAY_MODE_COMMAND = 1,
    RELAY_MODE_PROGRAMMING = 2,
};

constexpr std::uint8_t kRelayCmdPing = 'P';
constexpr std::uint8_t kRelayCmdReboot = 'R';
constexpr std::uint8_t kRelayCmdAvr = 'V';
constexpr std::uint8_t kRelayAck = 'Y';

using AvrReadOp = int (*)(int port, std::uint16_t length, std::uint8_t* buffer);
using AvrWriteOp = int (*)(int port, std::uint16_t length, const std::uint8_t* data);
using AvrMessageSink = int (*)(const char* format, ...);
using AvrProgressSink = void (*)(int percent);

// The programmer's record of one port, filled by zarnavr.
struct AvrPort {
    int device = 0; // index into the AVR device table; 0 = not identified
    AvrReadOp read = nullptr;
    AvrWriteOp write = nullptr;
    AvrMessageSink message = nullptr;
    AvrProgressSink progress = nullptr;
};

// Records and modes exist for every value of a port number's low 8 bits.
constexpr int kRelayPortCount = 256;

// The port's record (low 8 bits of `port`). One thread drives a port at a time.
AvrPort& zarnavr_port(int port);
// Reads and writes through the port's record; 0 when the record has no operation.
int zarnavr_port_read(int port, std::uint16_t length, std::uint8_t* buffer);
int zarnavr_port_write(int port, std::uint16_t length, const std::uint8_t* data);
// Reports to the port's sinks; skipped when the sink is empty.
void zarnavr_port_message(int port, const char* text);
void zarnavr_port_progress(int port, int percent);

int zarn_relay_mode(int port);

// Start sequence on an open port: 1 when the relay's answer ends with 'Y'. A relay that keeps
// sending is drained for at most kRelayDrainLimitMs (or kRelayDrainLimitBytes) and fails.
constexpr std::uint64_t kRelayDrainLimitMs = 5000;
constexpr int kRelayDrainLimitBytes = 4096;
int zarncmd_start(int port);
int zarnstart(int port);
int zarncmd_send(int port, std::uint8_t command);
int zarncmd_ping(int port);
int zarncmd_reboot(int port);
int zarnavr(int port, AvrMessageSink message, AvrProgressSink progress);
int zarnavr_read(int port, std::uint16_t length, std::uint8_t* buffer);
int zarnavr_write(int port, std::uint16_t length, const std::uint8_t* data);
