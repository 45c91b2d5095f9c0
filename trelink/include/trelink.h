/*
 * Trelink: numbered serial ports, the framed and acknowledged link protocol with its seven
 * channels, and the library version. Plain C interface; usable from C and C++.
 *
 * Conventions of every export:
 *  - results are 1 (success) and 0 (failure) unless said otherwise;
 *  - port and link numbers are passed as int and only their low 8 bits count;
 *    ports 1..64 are real, port 0 is a null port; links are 0..32;
 *  - every buffer passed in belongs to the caller and is copied during the call;
 *  - nothing is reported but results, and the trace file "dplrs232.log" in the current
 *    directory, which records every serial call.
 */
#ifndef TRELINK_H
#define TRELINK_H

#include <stdint.h>

#if defined(TRELINK_BUILDING)
#define TRELINK_API __attribute__((visibility("default")))
#else
#define TRELINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- serial ports ---------- */

/* Opens COM port with 8 data bits, no parity, DTR and RTS low, read time-outs such that a
 * read of n bytes waits at most 1000 + 200*n ms in all and 1000 ms between two bytes.
 * Fails for an open port or a port above 64. Port 0: 1, nothing done. */
TRELINK_API int Com_Open(int port, uint32_t baud);
/* Always 0. */
TRELINK_API int Com_Close(int port);
/* 1 when the write completed (a write that times out part-way still gives 1). Port 0: 1,
 * the data is discarded. Only the low 16 bits of length count. */
TRELINK_API int Com_Write(int port, int length, const void *data);
/* 1 only if exactly length bytes arrived; the bytes that did arrive are in buffer either way.
 * Length 0: 1 at once for any port. Port 0 with length > 0: 0. */
TRELINK_API int Com_Read(int port, int length, void *buffer);
/* Discards received data; nonzero on success, 0 for port 0 or a port not open. */
TRELINK_API int Com_PurgeRead(int port);
/* A read of n bytes then waits at most ms + ms*n in all and ms between two bytes. */
TRELINK_API int Com_SetReadTimeout(int port, uint32_t ms);
TRELINK_API int Com_SetDtr(int port, int level);
TRELINK_API int Com_SetRts(int port, int level);
/* Modem lines: store 0/1 in *result and give 1; 0 if the port is not open.
 * Port 0: *result = 1, result 1. */
TRELINK_API int Com_GetCts(int port, uint32_t *result);
TRELINK_API int Com_GetDsr(int port, uint32_t *result);
TRELINK_API int Com_GetRi(int port, uint32_t *result);
TRELINK_API int Com_GetDcd(int port, uint32_t *result);

/* Appends one printf-style line to the trace file. Always 0. */
TRELINK_API int DPL_log(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* ---------------------------------------------------------------- link protocol --------- */

#define DPL_CHANNEL_DLOG 1
#define DPL_CHANNEL_TPI 2
#define DPL_CHANNEL_DATAFAX 4
#define DPL_CHANNEL_UPGRADE 5
#define DPL_CHANNEL_TRXCTRL 7
#define DPL_CHANNEL_STDIO 10
#define DPL_CHANNEL_IP_BASE 0x80 /* Ip sub-channel s (1..7) travels as 0x80 + s */

/* Largest message that arrives whole; poll buffers must hold this many bytes. */
#define DPL_MAX_MESSAGE 510

typedef struct DplStats {
    uint32_t dlogOverflows;  /* Dlog messages dropped because the queue was full */
    uint32_t tpiOverflows;   /* Tpi messages dropped because the queue was full */
    uint32_t ipOverflows;    /* Ip messages dropped because the queue was full */
    uint32_t framesAcked;    /* frames sent and acknowledged */
    uint32_t ackTimeouts;    /* acknowledgement waits that timed out */
    uint32_t framesFailed;   /* frames given up after three attempts */
    uint32_t framesReceived; /* well-formed frames received (accepted or not) */
    uint32_t naksSent;       /* bad or incomplete frames answered with NAK */
    uint32_t naksReceived;   /* NAK bytes received */
} DplStats;

/* Channel callbacks run on the link's delivery thread; data is valid only during the call,
 * length is 1..510. The result is ignored. */
typedef int (*DplMsgCallback)(int link, int length, const uint8_t *data);
typedef int (*DplIpMsgCallback)(int link, uint8_t subChannel, int length, const uint8_t *data);

TRELINK_API int Dpl_Open(int link, uint32_t baud);
/* Waits up to about 5 s for the link's threads to go idle; 0 if they do not. */
TRELINK_API int Dpl_Close(int link);
TRELINK_API int Dpl_IsOpen(int link);
TRELINK_API int Dpl_GetStats(int link, DplStats *stats);

/* Per channel: Send blocks until every frame is acknowledged (1) or one is given up (0).
 * Poll never waits: 1 with a message, 0 when empty or when a callback is registered.
 * SetAckResponse switches acceptance of incoming frames. RegisterCallback with NULL returns
 * the channel to poll mode; a second non-NULL callback is refused. */
TRELINK_API int Dpl_DlogSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_DlogPollMsg(int link, uint16_t *length, void *buffer);
TRELINK_API int Dpl_DlogSetAckResponse(int link, int flag);
TRELINK_API int Dpl_DlogRegisterCallback(int link, DplMsgCallback callback);

TRELINK_API int Dpl_TpiSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_TpiPollMsg(int link, uint16_t *length, void *buffer);
TRELINK_API int Dpl_TpiSetAckResponse(int link, int flag);
TRELINK_API int Dpl_TpiRegisterCallback(int link, DplMsgCallback callback);

TRELINK_API int Dpl_DatafaxSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_DatafaxSetAckResponse(int link, int flag);
TRELINK_API int Dpl_DatafaxRegisterCallback(int link, DplMsgCallback callback);

/* The Upgrade channel keeps its callback and acceptance across Dpl_Close. */
TRELINK_API int Dpl_UpgradeSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_UpgradePollMsg(int link, uint16_t *length, void *buffer);
TRELINK_API int Dpl_UpgradeSetAckResponse(int link, int flag);
TRELINK_API int Dpl_UpgradeRegisterCallback(int link, DplMsgCallback callback);

TRELINK_API int Dpl_TrxctrlSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_TrxctrlSetAckResponse(int link, int flag);
TRELINK_API int Dpl_TrxctrlRegisterCallback(int link, DplMsgCallback callback);

TRELINK_API int Dpl_StdioSendMsg(int link, uint16_t length, const void *data);
TRELINK_API int Dpl_StdioSetAckResponse(int link, int flag);
TRELINK_API int Dpl_StdioRegisterCallback(int link, DplMsgCallback callback);

/* Ip: sub-channels 1..7 share one queue and one callback. SetAckResponse ORs the low 8 bits
 * of mask into the acceptance mask (on != 0) or clears them (on == 0); bit s-1 is
 * sub-channel s. */
TRELINK_API int Dpl_IpSendMsg(int link, int subChannel, uint16_t length, const void *data);
TRELINK_API int Dpl_IpPollMsg(int link, uint8_t *subChannel, uint16_t *length, void *buffer);
TRELINK_API int Dpl_IpSetAckResponse(int link, int mask, int on);
TRELINK_API int Dpl_IpRegisterCallback(int link, DplIpMsgCallback callback);

/* ---------------------------------------------------------------- version --------------- */

/* Stores the library version (2.2); either pointer may be NULL. Always 1. */
TRELINK_API int Trelink_GetVer(uint16_t *major, uint16_t *minor);

#ifdef __cplusplus
}
#endif

#endif /* TRELINK_H */
