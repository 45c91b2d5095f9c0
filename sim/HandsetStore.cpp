/*
 * Saves handset states to one binary file and loads them back. Save writes a magic line and then,
 * for each handset, a "handset" marker followed by every field as a length-prefixed name and
 * value. Numbers and flags are written as decimal text, memories as raw bytes, and version keys as
 * newline-terminated lines. Load gathers fields into a map until the next marker and then builds a
 * HandsetState from it, so a missing field keeps the struct's default and an unknown field is
 * ignored.
 */
#include "sim/HandsetStore.h"

#include <cstdint>
#include <fstream>
#include <map>

namespace sim {

namespace {

// File: the magic line, then per handset the field "handset" followed by its fields, each
// [name length u8][name][value length u32 LE][value]. Unknown fields are skipped, so the
// format can grow.
constexpr char kMagic[] = "tessary-sim state 1\n";

// The name length is a single byte, so it covers names of up to 255 characters. The value length
// is four bytes, least significant first; for example, a 300-byte value gets the prefix 2C 01 00
// 00.
void PutField(std::string& out, const std::string& name, const std::string& value)
{
    out.push_back(static_cast<char>(name.size()));
    out += name;
    const auto n = static_cast<std::uint32_t>(value.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += value;
}

// Plain byte copies in both directions, so a memory may hold any byte value, including newlines
// and zeros.
std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::vector<std::uint8_t> ToBytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Every key gets its own trailing newline, so Split gives back the same list: an empty list
// becomes an empty value, and one empty key becomes a single newline.
std::string Join(const std::vector<std::string>& values)
{
    std::string out;
    for (const auto& v : values)
        out += v + '\n';
    return out;
}

// Keeps only newline-terminated pieces and drops any text after the last newline. Example:
// "a\nb\n" gives {"a","b"}, and "a\nb" gives {"a"}.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// A missing field, or text std::stol cannot parse, gives the fallback. std::stol stops at the
// first non-digit, so "12x" reads as 12.
long Num(const std::map<std::string, std::string>& f, const char* name, long fallback)
{
    auto it = f.find(name);
    if (it == f.end())
        return fallback;
    try {
        return std::stol(it->second);
    } catch (...) {
        return fallback;
    }
}

std::string Text(const std::map<std::string, std::string>& f, const char* name, const std::string& fallback)
{
    auto it = f.find(name);
    return it == f.end() ? fallback : it->second;
}

// Starts from a default HandsetState, so each absent field keeps its default and absent memories
// stay empty. Only as many fuse bytes as are present get copied; a two-byte value sets extended
// and high and leaves low and lock at 0xFF.
HandsetState FromFields(const std::map<std::string, std::string>& f)
{
    HandsetState s;
    s.serial = Text(f, "serial", s.serial);
    s.serialPid = Text(f, "serial-pid", s.serialPid);
    s.manufacturer = Text(f, "manufacturer", s.manufacturer);
    s.model = Text(f, "model", s.model);
    s.appHwVersion = Text(f, "app-hw", s.appHwVersion);
    s.trxHwVersion = Text(f, "trx-hw", s.trxHwVersion);
    s.trxHardwareId = static_cast<std::uint16_t>(Num(f, "trx-hw-id", s.trxHardwareId));
    s.atmegaDevice = Text(f, "atmega-device", s.atmegaDevice);
    s.com = static_cast<int>(Num(f, "com", s.com));
    s.renumberOnRestart = Num(f, "renumber", 0) != 0;
    s.operating = static_cast<OperatingMode>(Num(f, "operating", 0) % 3);
    s.trxUpgradeAnswersAt = Num(f, "trx-upgrade-at", 0) != 0;
    s.echoN = Num(f, "echo-n", 0) != 0;
    s.restartMs = static_cast<std::uint64_t>(Num(f, "restart-ms", static_cast<long>(s.restartMs)));
    s.cbcStatus = static_cast<int>(Num(f, "cbc-status", s.cbcStatus));
    s.bars = static_cast<int>(Num(f, "bars", s.bars));
    s.chargeCode = static_cast<int>(Num(f, "charge", s.chargeCode));
    s.appSlot = ToBytes(Text(f, "app", {}));
    s.loaderSlot = ToBytes(Text(f, "loader", {}));
    s.trxFlash = ToBytes(Text(f, "trx-flash", {}));
    s.atmegaFlash = ToBytes(Text(f, "atmega-flash", {}));
    const std::string fuses = Text(f, "atmega-fuses", {});
    for (std::size_t i = 0; i < fuses.size() && i < s.atmegaFuses.size(); ++i)
        s.atmegaFuses[i] = static_cast<std::uint8_t>(fuses[i]);
    s.versionKeys = Split(Text(f, "keys", {}));
    return s;
}

} // namespace

// Builds the whole file in memory, then writes it to path.tmp and renames that over path, so a
// failed write leaves any existing file at path as it was.
bool SaveHandsets(const std::string& path, const std::vector<HandsetState>& handsets, std::string* error)
{
    std::string out = kMagic;
    for (const auto& s : handsets) {
        PutField(out, "handset", {});
        PutField(out, "serial", s.serial);
        PutField(out, "serial-pid", s.serialPid);
        PutField(out, "manufacturer", s.manufacturer);
        PutField(out, "model", s.model);
        PutField(out, "app-hw", s.appHwVersion);
        PutField(out, "trx-hw", s.trxHwVersion);
        PutField(out, "trx-hw-id", std::to_string(s.trxHardwareId));
        PutField(out, "atmega-device", s.atmegaDevice);
        PutField(out, "com", std::to_string(s.com));
        PutField(out, "renumber", s.renumberOnRestart ? "1" : "0");
        PutField(out, "operating", std::to_string(static_cast<int>(s.operating)));
        PutField(out, "trx-upgrade-at", s.trxUpgradeAnswersAt ? "1" : "0");
        PutField(out, "echo-n", s.echoN ? "1" : "0");
        PutField(out, "restart-ms", std::to_string(s.restartMs));
        PutField(out, "cbc-status", std::to_string(s.cbcStatus));
        PutField(out, "bars", std::to_string(s.bars));
        PutField(out, "charge", std::to_string(s.chargeCode));
        PutField(out, "app", Bytes(s.appSlot));
        PutField(out, "loader", Bytes(s.loaderSlot));
        PutField(out, "trx-flash", Bytes(s.trxFlash));
        PutField(out, "atmega-flash", Bytes(s.atmegaFlash));
        PutField(out, "atmega-fuses", std::string(s.atmegaFuses.begin(), s.atmegaFuses.end()));
        PutField(out, "keys", Join(s.versionKeys));
    }
    const std::string tmp = path + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) {
            if (error)
                *error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot replace " + path;
        return false;
    }
    return true;
}

// The handsets vector is replaced only on success and stays as it was after any error. A file
// holding just the magic line loads as zero handsets.
bool LoadHandsets(const std::string& path, std::vector<HandsetState>& handsets, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string magic = kMagic;
    if (data.compare(0, magic.size(), magic) != 0) {
        if (error)
            *error = path + " is not a simulator state file";
        return false;
    }
    std::vector<HandsetState> out;
    std::map<std::string, std::string> fields;
    bool open = false;
    std::size_t pos = magic.size();
    // Each pass reads one field header. A header that would run past the end quietly ends the
    // loop, while a value longer than the remaining data is an error.
    while (pos < data.size()) {
        const std::size_t nameLen = static_cast<unsigned char>(data[pos]);
        if (pos + 1 + nameLen + 4 > data.size())
            break;
        const std::string name = data.substr(pos + 1, nameLen);
        pos += 1 + nameLen;
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
        pos += 4;
        if (len > data.size() - pos) {
            if (error)
                *error = path + " is cut short";
            return false;
        }
        // A marker finishes the previous handset, if one is open, and starts a new one; the clear
        // drops any fields read before the first marker. A name repeated within one handset keeps
        // its last value.
        if (name == "handset") {
            if (open)
                out.push_back(FromFields(fields));
            fields.clear();
            open = true;
        } else {
            fields[name] = data.substr(pos, len);
        }
        pos += len;
    }
    // The last handset has no marker after it, so it is finished here.
    if (open)
        out.push_back(FromFields(fields));
    handsets = std::move(out);
    return true;
}

} // namespace sim
