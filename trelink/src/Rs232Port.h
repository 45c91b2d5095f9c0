// The serial port table: ports 0..64 (0 is the null port), each open on one transport,
// with blocking reads and writes under the port's time-outs, and a trace line for every
// call. One read and one write may run at the same time on a port; a second read (or
// write) waits for the first instead of sharing its state.
#pragma once

#include <cstdint>

namespace trelink {

constexpr int kMaxPort = 64;

// Time-outs set at open, in milliseconds.
constexpr std::uint32_t kOpenReadInterval = 1000;
constexpr std::uint32_t kOpenReadMultiplier = 200;
constexpr std::uint32_t kOpenReadConstant = 1000;
constexpr std::uint32_t kOpenWriteMultiplier = 1000;
constexpr std::uint32_t kOpenWriteConstant = 1000;

int Rs232Open(std::uint8_t port, std::uint32_t baud);
void Rs232Close(std::uint8_t port);
int Rs232WriteData(std::uint8_t port, const std::uint8_t* data, std::uint16_t length);
int Rs232ReadData(std::uint8_t port, std::uint8_t* buffer, std::uint16_t length);
int Rs232RxPurge(std::uint8_t port);
int Rs232SetReadTimeout(std::uint8_t port, std::uint32_t ms);
int Rs232SetDtr(std::uint8_t port, std::uint32_t level);
int Rs232SetRts(std::uint8_t port, std::uint32_t level);
// True while a real port (1..64) is open.
bool Rs232IsOpen(std::uint8_t port);

int Rs232GetCts(std::uint32_t* result, std::uint8_t port);
int Rs232GetDsr(std::uint32_t* result, std::uint8_t port);
int Rs232GetRi(std::uint32_t* result, std::uint8_t port);
int Rs232GetDcd(std::uint32_t* result, std::uint8_t port);

} // namespace trelink
