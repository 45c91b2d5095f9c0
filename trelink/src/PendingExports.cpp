// Temporary: exports not yet implemented fail. Replaced component by component.
#include "trelink.h"

#include <cstdarg>

extern "C" {
// Each serial export here returns 0, the failure value, without reading its arguments; the
// Com_Get* functions leave their out-parameter as the caller set it, and Com_Read writes nothing
// into its buffer.
TRELINK_API int Com_Open(int, uint32_t) { return 0; }
TRELINK_API int Com_Close(int) { return 0; }
TRELINK_API int Com_Write(int, int, const void*) { return 0; }
TRELINK_API int Com_Read(int, int, void*) { return 0; }
TRELINK_API int Com_PurgeRead(int) { return 0; }
TRELINK_API int Com_SetReadTimeout(int, uint32_t) { return 0; }
TRELINK_API int Com_SetDtr(int, int) { return 0; }
TRELINK_API int Com_SetRts(int, int) { return 0; }
TRELINK_API int Com_GetCts(int, uint32_t*) { return 0; }
TRELINK_API int Com_GetDsr(int, uint32_t*) { return 0; }
TRELINK_API int Com_GetRi(int, uint32_t*) { return 0; }
TRELINK_API int Com_GetDcd(int, uint32_t*) { return 0; }
// Ignores the format and any variadic arguments and returns 0.
TRELINK_API int DPL_log(const char*, ...) { return 0; }
// These link exports return 0 whatever the link number, so a link reads as never open and
// Dpl_GetStats leaves the caller's DplStats unfilled.
TRELINK_API int Dpl_Open(int, uint32_t) { return 0; }
TRELINK_API int Dpl_Close(int) { return 0; }
TRELINK_API int Dpl_IsOpen(int) { return 0; }
TRELINK_API int Dpl_GetStats(int, DplStats*) { return 0; }
// Every channel export below returns 0 without sending, polling or registering: a callback passed
// in is not stored, a poll leaves length and buffer unwritten, and acceptance flags are not
// changed.
TRELINK_API int Dpl_DlogSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_DlogPollMsg(int, uint16_t*, void*) { return 0; }
TRELINK_API int Dpl_DlogSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_DlogRegisterCallback(int, DplMsgCallback) { return 0; }
TRELINK_API int Dpl_TpiSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_TpiPollMsg(int, uint16_t*, void*) { return 0; }
TRELINK_API int Dpl_TpiSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_TpiRegisterCallback(int, DplMsgCallback) { return 0; }
TRELINK_API int Dpl_DatafaxSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_DatafaxSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_DatafaxRegisterCallback(int, DplMsgCallback) { return 0; }
TRELINK_API int Dpl_UpgradeSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_UpgradePollMsg(int, uint16_t*, void*) { return 0; }
TRELINK_API int Dpl_UpgradeSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_UpgradeRegisterCallback(int, DplMsgCallback) { return 0; }
TRELINK_API int Dpl_TrxctrlSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_TrxctrlSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_TrxctrlRegisterCallback(int, DplMsgCallback) { return 0; }
TRELINK_API int Dpl_StdioSendMsg(int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_StdioSetAckResponse(int, int) { return 0; }
TRELINK_API int Dpl_StdioRegisterCallback(int, DplMsgCallback) { return 0; }
// The Ip exports take an extra sub-channel argument, which is ignored like the rest.
TRELINK_API int Dpl_IpSendMsg(int, int, uint16_t, const void*) { return 0; }
TRELINK_API int Dpl_IpPollMsg(int, uint8_t*, uint16_t*, void*) { return 0; }
TRELINK_API int Dpl_IpSetAckResponse(int, int, int) { return 0; }
TRELINK_API int Dpl_IpRegisterCallback(int, DplIpMsgCallback) { return 0; }
}
