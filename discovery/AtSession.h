// The AT dialogue with a handset over its COM port: open and prove an interpreter answers,
// one command/response exchange, close, and the queries that fill a handset record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CHandset;

enum AtResult : int {
    AT_RESULT_TIMEOUT = 0,
    AT_RESULT_OK = 1,
    AT_RESULT_ERROR = 2,
};

// Reply and line buffers: 999 characters and the terminator.
constexpr std::size_t kAtLineSize = 1000;
constexpr std::uint32_t kAtBaudRate = 115200;

// Reads one line (CR/LF ends it; CR and LF before it are skipped) into `line` (kAtLineSize
// bytes, cleared by the caller) until `deadline` (platform::NowMs ticks). A line longer than
// the buffer keeps its first 999 characters and the rest of it is read and dropped.
void ReadLine(int port, char* line, std::uint64_t deadline);

// Sends `command` (with its final "\r") and collects the answer until a final result or
// `timeoutMs`. The first information line goes to `reply` (kAtLineSize bytes) when given.
int SendReceive(int port, const char* command, char* reply, int timeoutMs);

// 1 when the port is open and an AT interpreter answered (the port stays open), else 0.
int OpenComms(int port, const char* instanceId);
void CloseComms(int port);

// Asks an answering handset (port open) for its versions, battery and mode. Null when
// memory runs out.
std::unique_ptr<CHandset> QueryHandset(const char* instanceId, int type, int port);
