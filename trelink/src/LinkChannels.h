// What every channel export does: register a callback, poll the queue, switch acceptance,
// send. The exports only name their channel.
#pragma once

#include "LinkProtocol.h"

#include "trelink.h"

#include <cstdint>

namespace trelink {

int RegisterChannelCallback(int link, Channel channel, DplMsgCallback callback);
int RegisterIpCallback(int link, DplIpMsgCallback callback);
// Copies the oldest message into `buffer` (at least 510 bytes); for Ip also its sub-channel.
int PollChannel(int link, Channel channel, std::uint16_t* length, void* buffer, std::uint8_t* subChannel);
int SetChannelAccept(int link, Channel channel, int flag);
int SetIpAccept(int link, int mask, int on);
int SendOnChannel(int link, std::uint8_t channelId, std::uint16_t length, const void* data);

} // namespace trelink
