// Glue between a handset and its protocol engines: the relay with its modelled ATmega,
// the transceiver boot loader with its flash, and the DFU device with its socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim {

class Handset;

class HandsetEngines {
public:
    explicit HandsetEngines(Handset& handset);
    ~HandsetEngines();
    HandsetEngines(const HandsetEngines&) = delete;
    HandsetEngines& operator=(const HandsetEngines&) = delete;

    void OnBoot();
    void OnLeave();
    void OnHostConnected();
    void OnHostDisconnected();
    void OnHostBytes(const std::uint8_t* data, std::size_t len);
    void OnHostLines(std::uint8_t lines);
    void OnTrxWakeUp();
    void UpdateDfuServer(bool visible);

private:
    struct Impl;
    Handset& m_handset;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
