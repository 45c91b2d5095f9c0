// Everything a simulated handset holds: its identity, its settings, the contents of its
// processors' memories and the version keys written into it. This is what lasts across
// restarts and what a state file saves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class OperatingMode { Phone, Ptt, Lua };

struct HandsetState {
    // Identity on USB and over AT.
    std::string serial = "TS4862000001";
    std::string serialPid = "5054";     // product id of the serial function
    std::string manufacturer = "Tessary";
    std::string model = "4862P";
    std::string appHwVersion = "REVH";
    std::string trxHwVersion = "HW RAW1b.02";
    std::uint16_t trxHardwareId = 4100;  // what the transceiver boot loader reports
    std::string atmegaDevice = "ATmega644P";

    // Where it appears.
    int com = 4;
    bool renumberOnRestart = false;      // each restart moves it to the next free COM number

    // Behaviour.
    OperatingMode operating = OperatingMode::Phone;
    bool trxUpgradeAnswersAt = false;    // in transceiver upgrade mode an AT interpreter still answers (CGMM: ERROR)
    bool echoN = false;                  // a broken line that answers "N" to every byte
    std::uint64_t restartMs = 3000;      // time off the bus during a restart
    int cbcStatus = 0;                   // +CBC: <status>,<bars>,<charge>
    int bars = 4;
    int chargeCode = 1;                  // 1 charging, 2 charged, 3 on battery, other unknown

    // Memories. Empty vectors mean erased/blank.
    std::vector<std::uint8_t> appSlot;       // BlueCore application (a DFU file as downloaded)
    std::vector<std::uint8_t> loaderSlot;    // BlueCore loader (a DFU file as downloaded)
    std::vector<std::uint8_t> trxFlash;      // flat transceiver flash (0xFF erased)
    std::vector<std::uint8_t> atmegaFlash;   // ATmega flash bytes, word n at 2n (low) and 2n+1 (high)
    std::array<std::uint8_t, 4> atmegaFuses{0xFF, 0xFF, 0xFF, 0xFF}; // extended, high, low, lock

    // "AT+PSKVER" values in the order received; empty until written.
    std::vector<std::string> versionKeys;
};

} // namespace sim
