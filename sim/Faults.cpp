/*
 * Turns named fault settings into rates, counters and switches, and counts how often each fault
 * struck. Set sends the two line rates to their own doubles and the seed to the generator; every
 * other accepted name goes into m_values, which TakeOne, Switch and Value read. PassLineByte draws
 * from the generator for each line byte. Every hit, whether from TakeOne, PassLineByte or a
 * caller's CountStruck, is added to m_struck under the fault's name.
 */
#include "sim/Faults.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

bool ParseInt(const std::string& text, std::int64_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal; any trailing text such as "12abc"
    // makes the parse fail.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0')
        return false;
    out = v;
    return true;
}

bool ParseRate(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The !(v >= 0.0) form also rejects NaN, so only values in [0, 1] pass: "0.5" is stored, while
    // "1.5" and "-0.1" are refused.
    if (end == nullptr || *end != '\0' || !(v >= 0.0) || v > 1.0)
        return false;
    out = v;
    return true;
}

const char* const kCounted[] = {"erase-fail", "fill-fail", "fill-badsum", "write-fail", "write-badsum",
                                "avr-write-fail", "avr-erase-fail", "vanish-after", "dfu-error-block",
                                "restart-extra"};
const char* const kSwitches[] = {"relay-silent", "at-silent"};

} // namespace

bool Faults::Set(const std::string& name, const std::string& value)
{
    if (name == "line-corrupt")
        return ParseRate(value, m_corruptRate);
    if (name == "line-lose")
        return ParseRate(value, m_loseRate);
    std::int64_t v = 0;
    // Negative values are refused for every integer name, the seed included.
    if (!ParseInt(value, v) || v < 0)
        return false;
    if (name == "seed") {
        // The seed is stored nowhere else, so Describe never lists it.
        m_rng.seed(static_cast<std::uint32_t>(v));
        return true;
    }
    for (const char* known : kCounted)
        if (name == known) {
            // Setting a counter again replaces its remaining count rather than adding to it.
            m_values[name] = v;
            return true;
        }
    for (const char* known : kSwitches)
        if (name == known) {
            // Any nonzero value becomes 1, so "relay-silent 5" is stored as 1.
            m_values[name] = v != 0 ? 1 : 0;
            return true;
        }
    return false;
}

std::string Faults::Describe() const
{
    std::ostringstream out;
    if (m_corruptRate > 0.0)
        out << "line-corrupt " << m_corruptRate << "\n";
    if (m_loseRate > 0.0)
        out << "line-lose " << m_loseRate << "\n";
    // Lines come out in name order; counters at zero, switches that are off and negative values
    // are left out.
    for (const auto& [name, value] : m_values)
        if (value > 0)
            out << name << " " << value << "\n";
    return out.str();
}

bool Faults::TakeOne(const std::string& name)
{
    auto it = m_values.find(name);
    if (it == m_values.end() || it->second <= 0)
        return false;
    // A counter of 2 makes the first two calls return true and the third return false.
    --it->second;
    ++m_struck[name];
    return true;
}

bool Faults::Switch(const std::string& name) const
{
    auto it = m_values.find(name);
    return it != m_values.end() && it->second != 0;
}

std::int64_t Faults::Value(const std::string& name, std::int64_t fallback) const
{
    auto it = m_values.find(name);
    // The fallback is used only for an absent name; a stored 0 is returned as 0.
    return it == m_values.end() ? fallback : it->second;
}

bool Faults::PassLineByte(std::uint8_t& byte)
{
    if (m_loseRate <= 0.0 && m_corruptRate <= 0.0)
        return true;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // Loss is tested first, so a lost byte is never also corrupted; corruption uses its own
    // independent draw.
    if (m_loseRate > 0.0 && chance(m_rng) < m_loseRate) {
        ++m_struck["line-lose"];
        return false;
    }
    if (m_corruptRate > 0.0 && chance(m_rng) < m_corruptRate) {
        std::uniform_int_distribution<int> bit(0, 7);
        // Exactly one bit, chosen uniformly from the eight, is flipped.
        byte = static_cast<std::uint8_t>(byte ^ (1u << bit(m_rng)));
        ++m_struck["line-corrupt"];
    }
    return true;
}

std::uint64_t Faults::Struck(const std::string& name) const
{
    auto it = m_struck.find(name);
    return it == m_struck.end() ? 0 : it->second;
}

} // namespace sim
