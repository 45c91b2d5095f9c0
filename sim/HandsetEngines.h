// A handset's processors and their protocol engines, and the glue that puts them on the
// handset's serial line and DFU socket: the relay with the modelled ATmega, the transceiver
// boot loader with its flash, and the BlueCore in DFU mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/AtmegaModel.h"
#include "sim/AvrRelay.h"
#include "sim/DfuDevice.h"
#include "sim/DfuPortServer.h"
#include "sim/EventLoop.h"
#include "sim/HandsetState.h"
#include "sim/TrxBootLoader.h"
#include "sim/TrxFlash.h"

namespace sim {

class Handset;
enum class LineOwner;

class HandsetEngines {
public:
    // Takes the memories out of `state` (they live in the engines from now on).
    HandsetEngines(Handset& handset, HandsetState& state);
    ~HandsetEngines();
    HandsetEngines(const HandsetEngines&) = delete;
    HandsetEngines& operator=(const HandsetEngines&) = delete;

    const CTrxFlash& TrxFlash() const { return m_trxFlash; }
    const CAtmegaModel& Atmega() const { return m_chip; }
    const CDfuDevice& Dfu() const { return *m_dfu; }
    // Copies the memories back into `state` (for saving).
    void CopyMemoriesInto(HandsetState& state) const;
    // Engine counters as "<name> <value>" lines.
    std::string Counters() const;

    void OnBoot(bool dfuMode);
    void OnLeave();
    void OnHostDisconnected();
    // Bytes from the host. Returns true when the relay or the boot loader took them; else
    // the handset's own line owner (AT interpreter) handles them.
    bool OnHostBytes(const std::uint8_t* data, std::size_t len, LineOwner line);
    void OnHostLines(std::uint8_t lines);
    void OnTrxWakeUp();
    void UpdateDfuServer(bool visible);

private:
    void FeedBootLoader(const std::uint8_t* data, std::size_t len, std::uint64_t now, std::vector<std::uint8_t>& out);
    void FeedRelay(const std::uint8_t* data, std::size_t len, std::uint64_t now, std::vector<std::uint8_t>& out);
    void Settle(std::vector<std::uint8_t>& out); // engines' requests, output, next poll
    void AfterDfuRequest();

    Handset& m_handset;
    CTrxFlash m_trxFlash;
    CTrxBootLoader m_bootLoader{m_trxFlash};
    CAtmegaModel m_chip;
    CAvrRelay m_relay{m_chip};
    std::unique_ptr<CDfuDevice> m_dfu;
    std::unique_ptr<DfuPortServer> m_dfuServer;
    bool m_dfuFaultArmed = false;
    EventLoop::TimerId m_pollTimer = 0;
    std::uint64_t m_pollAt = 0;

    // Programming frames seen on their way to the relay (to aim ATmega faults).
    std::size_t m_frameArgsLeft = 0;
    bool m_frameLetterNext = false;
};

} // namespace sim
