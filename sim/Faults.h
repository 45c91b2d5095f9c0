// Faults injected on request, and how often each has actually struck.
//
// Each named fault is either a rate (line noise), a count of coming operations that fail
// ("the next N erases"), a switch (a silent interpreter) or a threshold. Every time a fault
// changes what the handset does, its counter goes up, so a test can see that it happened.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace sim {

class Faults {
public:
    // Names accepted by Set():
    //   line-corrupt RATE     each byte on the line (both ways) is corrupted with probability RATE
    //   line-lose RATE        each byte on the line (both ways) is lost with probability RATE
    //   erase-fail N          the next N transceiver sector erases fail
    //   fill-fail N           the next N transceiver fills fail (no answer after the echo)
    //   fill-badsum N         the next N transceiver fills answer a wrong checksum
    //   write-fail N          the next N transceiver sector writes fail
    //   write-badsum N        the next N transceiver sector writes answer a wrong checksum
    //   avr-write-fail N      the next N ATmega page writes are refused
    //   avr-erase-fail N      the next N ATmega chip erases are refused
    //   relay-silent 0|1      the relay ignores everything
    //   at-silent 0|1         the AT interpreter ignores everything
    //   vanish-after N        the handset leaves the bus after N more bytes from the host
    //   dfu-error-block N     the DFU download fails at block N (once)
    //   restart-extra MS      every restart takes MS milliseconds longer
    //   seed N                seed of the noise generator
    bool Set(const std::string& name, const std::string& value);

    // One line per fault that is armed: "<name> <value>".
    std::string Describe() const;

    // Takes one from counter `name` if it is above zero; counts the fault as struck.
    bool TakeOne(const std::string& name);
    bool Switch(const std::string& name) const;
    std::int64_t Value(const std::string& name, std::int64_t fallback = -1) const;
    void SetValue(const std::string& name, std::int64_t value) { m_values[name] = value; }
    void Clear(const std::string& name) { m_values.erase(name); }

    // Line noise: returns false when the byte is lost, else possibly corrupts it.
    bool PassLineByte(std::uint8_t& byte);

    void CountStruck(const std::string& name, std::uint64_t n = 1) { m_struck[name] += n; }
    std::uint64_t Struck(const std::string& name) const;
    const std::map<std::string, std::uint64_t>& AllStruck() const { return m_struck; }

private:
    std::map<std::string, std::int64_t> m_values;
    double m_corruptRate = 0.0;
    double m_loseRate = 0.0;
    std::mt19937 m_rng{12345};
    std::map<std::string, std::uint64_t> m_struck;
};

} // namespace sim
