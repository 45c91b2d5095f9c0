// The serial exports: each forwards to its Rs232 function.
#include "trelink.h"

#include "ExportGuard.h"
#include "Rs232Port.h"
#include "TraceWriter.h"

using trelink::Guarded;
using trelink::Low16;
using trelink::Low8;

extern "C" {

// Only the low 8 bits of the port count, so port 257 opens port 1; Guarded turns any exception
// from Rs232Open into 0.
TRELINK_API int Com_Open(int port, uint32_t baud)
{
    return Guarded(0, [&] { return trelink::Rs232Open(Low8(port), baud); });
}

// Gives 0 whether or not the port was open, so the result says nothing about the close.
TRELINK_API int Com_Close(int port)
{
    return Guarded(0, [&] {
        trelink::Rs232Close(Low8(port));
        return 0;
    });
}

// Low16 drops the high bits of length: a length of 70000 writes 4464 bytes, and a length of -1
// becomes 65535.
TRELINK_API int Com_Write(int port, int length, const void* data)
{
    return Guarded(0, [&] {
        return trelink::Rs232WriteData(Low8(port), static_cast<const std::uint8_t*>(data), Low16(length));
    });
}

// The buffer must hold the low 16 bits of length in bytes; a short read still leaves the bytes
// that arrived there.
TRELINK_API int Com_Read(int port, int length, void* buffer)
{
    return Guarded(0, [&] {
        return trelink::Rs232ReadData(Low8(port), static_cast<std::uint8_t*>(buffer), Low16(length));
    });
}

TRELINK_API int Com_PurgeRead(int port)
{
    return Guarded(0, [&] { return trelink::Rs232RxPurge(Low8(port)); });
}

TRELINK_API int Com_SetReadTimeout(int port, uint32_t ms)
{
    return Guarded(0, [&] { return trelink::Rs232SetReadTimeout(Low8(port), ms); });
}

TRELINK_API int Com_SetDtr(int port, int level)
{
    return Guarded(0, [&] { return trelink::Rs232SetDtr(Low8(port), static_cast<std::uint32_t>(level)); });
}

TRELINK_API int Com_SetRts(int port, int level)
{
    return Guarded(0, [&] { return trelink::Rs232SetRts(Low8(port), static_cast<std::uint32_t>(level)); });
}

TRELINK_API int Com_GetCts(int port, uint32_t* result)
{
    return Guarded(0, [&] { return trelink::Rs232GetCts(result, Low8(port)); });
}

TRELINK_API int Com_GetDsr(int port, uint32_t* result)
{
    return Guarded(0, [&] { return trelink::Rs232GetDsr(result, Low8(port)); });
}

TRELINK_API int Com_GetRi(int port, uint32_t* result)
{
    return Guarded(0, [&] { return trelink::Rs232GetRi(result, Low8(port)); });
}

TRELINK_API int Com_GetDcd(int port, uint32_t* result)
{
    return Guarded(0, [&] { return trelink::Rs232GetDcd(result, Low8(port)); });
}

// A null format returns before va_start, so va_end is only reached after a matching va_start.
TRELINK_API int DPL_log(const char* format, ...)
{
    if (format == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    // Only the trace write is inside try, so va_end still runs when that write throws; the result
    // is 0 in every case.
    try {
        trelink::CTraceWriter::Instance().VPrintf(format, args);
    } catch (...) {
        // the line is dropped
    }
    va_end(args);
    return 0;
}

} // extern "C"
