/*
 * Builds named test scenarios. Each scenario is a list of HandsetState values, filled with
 * generated firmware from one of two releases and then adjusted, for example by truncating or
 * erasing an image to force a boot mode. The Load functions each write one generated memory into a
 * state, reusing images from a per-process cache. ApplyScenarioOption then changes a built
 * scenario by key, applying each option to every handset in turn.
 */
#include "sim/Scenarios.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "sim/protocol/ImageFormat.h"
#include "tools/imagegen/ImageGen.h"

namespace sim {

namespace {

// Firmware releases that simulated handsets can hold. The newest is what a handset fresh
// from a complete upgrade carries; the older one is what the field still runs.
struct Release {
    // Each field is a version string handed to the image generators; key is passed as the release
    // of every image and, in Current and Outdated, becomes the first version key.
    const char* key;
    const char* app;
    const char* loader;
    const char* atmega;
    const char* trx;
};
constexpr Release kNewest{"RU17002", "9999_3", "FFFE", "9580", "DB17001"};
constexpr Release kOlder{"RU16005", "9876_1", "FFFC", "9410", "DB16004"};

// The flat flash a programmer leaves behind after a complete transceiver programming.
// Generating an image takes a while; each distinct one is made once per process.
template <typename Make>
std::shared_ptr<const std::vector<std::uint8_t>> Cached(const std::string& key, Make make)
{
    // Statics in a template exist once per instantiation, and each Load function passes its own
    // lambda type, so each one has its own map and mutex. The key prefixes keep entries distinct
    // regardless.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> cache;
    // The lock is held while make() runs, so a second caller with the same instantiation waits
    // rather than generating the same image twice.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    // Entries are never evicted. Callers copy out of the shared vector, so editing a state's
    // memory never changes the cached image.
    auto made = std::make_shared<const std::vector<std::uint8_t>>(make());
    cache.emplace(key, made);
    return made;
}

// Flash size in bytes for a part name; any unlisted name gets the 64 KiB default.
std::size_t AtmegaFlashBytes(const std::string& device)
{
    if (device == "ATmega164P")
        return 16 * 1024;
    if (device == "ATmega324P")
        return 32 * 1024;
    if (device == "ATmega1280")
        return 128 * 1024;
    return 64 * 1024; // ATmega644P, ATmega640
}

// key can differ from the release the images carry, which is how phone-keys pairs new firmware
// with an older key. The loader version is parsed as hex and stored in decimal, so "FFFE" becomes
// "65534". The transceiver info block is placed according to the default hardware id, since
// nothing has changed it yet.
HandsetState WithRelease(const Release& r, const std::string& key)
{
    HandsetState s;
    LoadApplication(s, r.app, r.key);
    LoadLoader(s, r.loader, r.key);
    LoadTransceiver(s, r.trx, r.key);
    LoadAtmega(s, r.atmega, r.key);
    s.versionKeys = {key, "0", "STxxxxx", r.trx, r.atmega, std::to_string(std::strtoul(r.loader, nullptr, 16))};
    return s;
}

HandsetState Outdated() { return WithRelease(kOlder, kOlder.key); }
HandsetState Current() { return WithRelease(kNewest, kNewest.key); }

// An interrupted programming: part of the image is there, the rest is erased.
void BreakApplication(HandsetState& s) { s.appSlot.resize(s.appSlot.size() / 2); }
void BreakTransceiver(HandsetState& s)
{
    // Erased from the middle of the first record on, as if programming stopped there.
    std::fill(s.trxFlash.begin() + 0x00200000, s.trxFlash.end(), 0xFF);
}
// Keeps the first 0x1000 bytes of the chip's flash and fills the rest with 0xFF.
void BreakAtmega(HandsetState& s) { std::fill(s.atmegaFlash.begin() + 0x1000, s.atmegaFlash.end(), 0xFF); }

// Name and description pairs returned by ScenarioList; BuildScenario handles every name listed
// here.
const std::vector<ScenarioInfo> kScenarios = {
    {"phone-outdated", "phone mode, model 4862P, every firmware of an older release (RU16005)"},
    {"phone-current", "phone mode, every firmware and the key of the newest release (RU17002)"},
    {"phone-keys", "newest firmware everywhere, but the combined key of an older release"},
    {"phone-trx", "newest release except the transceiver firmware"},
    {"on-battery", "phone-outdated running on battery (+CBC charge 3), 3 bars"},
    {"low-battery", "phone-outdated running on battery, 1 bar"},
    {"charger-unknown", "phone-outdated whose charger state is unknown (+CBC charge 0)"},
    {"ptt", "phone-outdated in push-to-talk mode (+MODE: 2)"},
    {"lua", "phone-outdated in LUA mode (empty manufacturer)"},
    {"quill", "an older-generation handset, model 6204"},
    {"unknown-model", "a handset whose model reply is neither 4862P nor 6204"},
    {"dfu", "application image incomplete: the handset sits in DFU mode"},
    {"trx-upgrade", "transceiver image incomplete: no AT interpreter, the boot loader answers"},
    {"trx-upgrade-at", "transceiver image incomplete, but AT answers (AT+CGMM gives ERROR)"},
    {"atmega-upgrade", "ATmega image incomplete: no AT, no boot loader, the relay answers"},
    {"echo-n", "a handset whose line answers N to every byte"},
    {"two-handsets", "two phone-outdated handsets, on COM4 and COM5"},
    {"wrong-pid", "a serial function with the vendor id 7A3C and product id 5055, no other serial port"},
    {"foreign-dfu", "phone-outdated plus a DFU-capable device of another vendor"},
    {"none", "no handset at all"},
};

// Accepts only text that strtol consumes completely in base 10, so "12" passes while "", "12 " and
// "0x10" fail.
bool ParseInt(const std::string& text, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

} // namespace

// The application and loader slots hold the generated DFU file bytes as they are.
void LoadApplication(HandsetState& state, const std::string& version, const std::string& release)
{
    state.appSlot = *Cached("app/" + version + "/" + release, [&] {
        return imagegen::MakeDfuFile(imageformat::DfuKind::Application, version, release);
    });
}

void LoadLoader(HandsetState& state, const std::string& version, const std::string& release)
{
    state.loaderSlot = *Cached("loader/" + version + "/" + release, [&] {
        return imagegen::MakeDfuFile(imageformat::DfuKind::Loader, version, release);
    });
}

// The info-block address depends on the state's current hardware id, so trxHardwareId must be set
// before this call. Example: id 4000 places the block at 0x00008000, while the default 4100 places
// it at 0x007FA000. The address is part of the cache key because the same image yields different
// flash for each address.
void LoadTransceiver(HandsetState& state, const std::string& version, const std::string& release)
{
    const std::uint32_t info = state.trxHardwareId < 4100 ? 0x00008000u : 0x007FA000u;
    state.trxFlash = *Cached("trx/" + version + "/" + release + "/" + std::to_string(info), [&] {
        auto flash = imagegen::TrxImageToFlash(imagegen::MakeTrxImage(version, release));
        imagegen::WriteTrxInfoBlock(flash, info, "Mon Mar  3 10:15:00 2025");
        return flash;
    });
}

// The generated flash is resized to the part's size, padded with 0xFF when shorter, so
// atmegaDevice must be set first. Every call overwrites all four fuses with the same fixed values.
void LoadAtmega(HandsetState& state, const std::string& version, const std::string& release)
{
    state.atmegaFlash = *Cached("avr/" + version + "/" + release, [&] { return imagegen::MakeAtmegaFlash(version, release); });
    state.atmegaFlash.resize(AtmegaFlashBytes(state.atmegaDevice), 0xFF);
    state.atmegaFuses = {0xFE, 0x99, 0x77, 0xEA};
}

const std::vector<ScenarioInfo>& ScenarioList() { return kScenarios; }

// An unknown name gives nullopt. "none" returns with no handsets before any image is generated.
// Every other scenario starts from a release state and changes a few fields; wrong-pid,
// foreign-dfu and two-handsets get their extra settings after the chain.
std::optional<Scenario> BuildScenario(const std::string& name)
{
    Scenario sc;
    sc.name = name;
    if (name == "none")
        return sc;
    HandsetState h;
    if (name == "phone-outdated" || name == "foreign-dfu" || name == "two-handsets" || name == "wrong-pid") {
        h = Outdated();
    } else if (name == "phone-current") {
        h = Current();
    } else if (name == "phone-keys") {
        // Newest images everywhere, but an older combined key as the first version key.
        h = WithRelease(kNewest, "RU17001");
    } else if (name == "phone-trx") {
        h = Current();
        // Only the transceiver is regenerated from the older release; the newest key stays.
        LoadTransceiver(h, kOlder.trx, kOlder.key);
    } else if (name == "on-battery") {
        h = Outdated();
        h.chargeCode = 3;
        h.bars = 3;
    } else if (name == "low-battery") {
        h = Outdated();
        h.chargeCode = 3;
        h.bars = 1;
    } else if (name == "charger-unknown") {
        h = Outdated();
        h.chargeCode = 0;
    } else if (name == "ptt") {
        h = Outdated();
        h.operating = OperatingMode::Ptt;
    } else if (name == "lua") {
        h = Outdated();
        h.operating = OperatingMode::Lua;
    } else if (name == "quill") {
        h = Outdated();
        h.model = "6204";
        h.serial = "TS6204000001";
    } else if (name == "unknown-model") {
        h = Outdated();
        h.model = "5100X";
    } else if (name == "dfu") {
        h = Outdated();
        BreakApplication(h);
    } else if (name == "trx-upgrade" || name == "trx-upgrade-at") {
        h = Outdated();
        BreakTransceiver(h);
        h.trxUpgradeAnswersAt = name == "trx-upgrade-at";
    } else if (name == "atmega-upgrade") {
        h = Outdated();
        BreakAtmega(h);
    } else if (name == "echo-n") {
        h = Outdated();
        h.echoN = true;
    } else {
        return std::nullopt;
    }
    if (name == "wrong-pid") {
        h.serialPid = "5055";
        sc.onboardSerialPort = false;
    }
    if (name == "foreign-dfu")
        sc.foreignDfuDevice = true;
    sc.handsets.push_back(h);
    // The second handset copies everything, memories included, and differs only in serial and in
    // taking the next COM number.
    if (name == "two-handsets") {
        HandsetState second = h;
        second.serial = "TS4862000002";
        second.com = h.com + 1;
        sc.handsets.push_back(second);
    }
    return sc;
}

// Returns an empty string on success, otherwise an error message. change-needs-restart applies to
// the scenario itself, so it works even with no handsets. Every other key is applied to each
// handset in order, so an error on a later handset leaves the earlier ones already changed.
std::string ApplyScenarioOption(Scenario& sc, const std::string& key, const std::string& value)
{
    long n = 0;
    if (key == "change-needs-restart") {
        sc.changeNeedsRestart = value != "0";
        return {};
    }
    if (sc.handsets.empty())
        return "the scenario has no handset for option '" + key + "'";
    int offset = 0;
    for (auto& h : sc.handsets) {
        // Images regenerated by the version options take their release from the first version key,
        // or from the older release when there are no keys.
        const std::string release = h.versionKeys.empty() ? kOlder.key : h.versionKeys[0];
        if (key == "com") {
            if (!ParseInt(value, n) || n < 1 || n > 32)
                return "COM number must be 1 to 32";
            // COM numbers rise by handset, so com=4 on two handsets gives 4 and 5.
            h.com = static_cast<int>(n) + offset++;
        } else if (key == "renumber") {
            h.renumberOnRestart = value != "0";
        } else if (key == "mode") {
            // The values dfu, trx-upgrade and atmega-upgrade damage the matching image rather than
            // setting the operating mode.
            if (value == "phone")
                h.operating = OperatingMode::Phone;
            else if (value == "ptt")
                h.operating = OperatingMode::Ptt;
            else if (value == "lua")
                h.operating = OperatingMode::Lua;
            else if (value == "dfu")
                BreakApplication(h);
            else if (value == "trx-upgrade")
                BreakTransceiver(h);
            else if (value == "atmega-upgrade")
                BreakAtmega(h);
            else
                return "unknown mode '" + value + "'";
        } else if (key == "app-version") {
            LoadApplication(h, value, release);
        } else if (key == "loader-version") {
            LoadLoader(h, value, release);
        } else if (key == "atmega-version") {
            LoadAtmega(h, value, release);
        } else if (key == "trx-version") {
            LoadTransceiver(h, value, release);
        } else if (key == "combined-key") {
            // Without keys, the six-entry layout is created with the firmware entries left empty.
            if (h.versionKeys.empty())
                h.versionKeys = {value, "0", "STxxxxx", "", "", ""};
            else
                h.versionKeys[0] = value;
        } else if (key == "hw-id") {
            if (!ParseInt(value, n) || n < 0 || n > 0xFFFF)
                return "hardware id must be 0 to 65535";
            // Crossing 4100 in either direction moves the info block between its two addresses.
            // The flash is checked at the address used by the old id; if it is valid, it is
            // regenerated with the same version and release at the new address. A flash that fails
            // the check is left as it is.
            const bool moved = (h.trxHardwareId < 4100) != (n < 4100);
            h.trxHardwareId = static_cast<std::uint16_t>(n);
            if (moved) {
                // The info block lives elsewhere on this hardware; program it there.
                const auto st = imageformat::CheckTrxFlash(h.trxFlash.data(), h.trxFlash.size(),
                                                           n < 4100 ? 0x007FA000u : 0x00008000u);
                if (st.valid)
                    LoadTransceiver(h, st.version, st.release);
            }
        } else if (key == "model") {
            h.model = value;
        } else if (key == "bars") {
            if (!ParseInt(value, n) || n < 0 || n > 99)
                return "bars must be 0 to 99";
            h.bars = static_cast<int>(n);
        } else if (key == "charge") {
            if (!ParseInt(value, n) || n < 0 || n > 99)
                return "charge must be 0 to 99";
            h.chargeCode = static_cast<int>(n);
        } else if (key == "restart-ms") {
            if (!ParseInt(value, n) || n < 0)
                return "restart time must be a number of milliseconds";
            h.restartMs = static_cast<std::uint64_t>(n);
        } else {
            return "unknown option '" + key + "'";
        }
    }
    return {};
}

} // namespace sim
