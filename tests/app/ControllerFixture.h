// Shared pieces of the controller tests: a private working directory and run-log folder, an
// inventory that tests fill by hand, a step that records how it is started, and a dialog whose
// scans are recorded instead of run.
#pragma once

#include "app/RunLog.h"
#include "app/ZarnUpgradeToolDlg.h"
#include "discovery/Handset.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh directory that is the current directory and holds the run-log folder while the
// object lives.
class PrivateDirectory {
public:
    PrivateDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "zarn-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_Path = buffer.data();
        m_Previous = fs::current_path();
        fs::current_path(m_Path);
        ::setenv("XDG_DATA_HOME", (m_Path / "data").c_str(), 1);
    }
    ~PrivateDirectory()
    {
        CloseRunLog();
        std::error_code ignored;
        fs::current_path(m_Previous, ignored);
        fs::remove_all(m_Path, ignored);
    }
    const fs::path& Path() const { return m_Path; }

    void Write(const std::string& name, const std::string& text) const { std::ofstream(m_Path / name) << text; }

    // The run log's lines without their time stamps.
    std::vector<std::string> RunLogLines() const
    {
        std::vector<std::string> lines;
        const fs::path folder = m_Path / "data" / "Tessary";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().string().ends_with("_upgrade_log.txt")) {
                std::ifstream in(entry.path());
                std::string line;
                while (std::getline(in, line)) {
                    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                        line.pop_back();
                    // "HH:MM:SS: " then the text.
                    lines.push_back(line.size() >= 10 ? line.substr(10) : line);
                }
            }
        }
        return lines;
    }

    bool RunLogHas(const std::string& text) const
    {
        const auto lines = RunLogLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // True when `expected` appear in this order (not necessarily adjacent).
    bool RunLogHasInOrder(const std::vector<std::string>& expected) const
    {
        const auto lines = RunLogLines();
        auto it = lines.begin();
        for (const std::string& text : expected) {
            it = std::find(it, lines.end(), text);
            if (it == lines.end())
                return false;
            ++it;
        }
        return true;
    }

    std::size_t RunLogCount(const std::string& text) const
    {
        const auto lines = RunLogLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

private:
    fs::path m_Path;
    fs::path m_Previous;
};

// A compatibility file: application hardware "HW1" is accepted, "HWOLD" too old, "HWNEW"
// too new; any other is not known.
inline const char* kCompatibilityFile = "[AppHW]\n"
                                        "HW1\n"
                                        "[AppHW_old]\n"
                                        "HWOLD\n"
                                        "[AppHW_new]\n"
                                        "HWNEW\n"
                                        "[AppFW]\n"
                                        "9999_3\n"
                                        "[TrxHW]\n"
                                        "TRXHW1\n"
                                        "[TrxFW]\n"
                                        "DB17001\n"
                                        "[Matrix]\n"
                                        "[AppHW][*][*][*]:OK\n"
                                        "[AppHW_old][*][*][*]:HW_TOO_OLD\n"
                                        "[AppHW_new][*][*][*]:HW_TOO_NEW\n";

class TestInventory : public CHandsetInventory {
public:
    CHandset* Add(std::unique_ptr<CHandset> handset)
    {
        CHandset* raw = handset.get();
        AddHandset(std::move(handset));
        return raw;
    }
    void ClearList() { m_Handsets.clear(); }
};

// A handset in phone mode with the given charger state and bars and up-to-date versions.
inline std::unique_ptr<CHandset> MakeHandset(int mode = MODE_PHONE, int charger = CHARGER_CONNECTED, int bars = 4,
                                             int type = HANDSET_TYPE_CURRENT)
{
    auto handset = std::make_unique<CHandset>(type, 3, "USB\\VID_7A3C&PID_5054\\1", mode, "RU17002", "9999_3",
                                              "9580", "DB17001", "FFFE", "HW1", "TRXHW1", bars, charger);
    return handset;
}

// A step that records its starts; it reports nothing by itself.
class FakeStep : public CUpgrade {
public:
    FakeStep(CUpgradeInterface* pInterface, int type = UPGRADE_TRANSCEIVER, int canAbort = 0, int startResult = 1)
        : CUpgrade(pInterface, 1), m_nType(type), m_nCanAbort(canAbort), m_nStartResult(startResult)
    {
    }
    int StartUpgrade(const CHandsetList& handsets) override
    {
        ++m_nStarts;
        m_nHandsets = static_cast<int>(handsets.size());
        return m_nStartResult;
    }
    int CanAbort() override { return m_nCanAbort; }
    std::wstring GetName() override { return L"Fake step"; }
    int GetUpgradeType() override { return m_nType; }
    void DoUpgradeAll(const CHandsetList&) override {}
    void DoUpgrade(CHandset*) override {}

    std::atomic<int> m_nStarts{0};
    int m_nHandsets = 0;

private:
    int m_nType;
    int m_nCanAbort;
    int m_nStartResult;
};

// Answers every message box with a fixed answer and remembers what was shown.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = platform::kAnswerOk) : m_nAnswer(answer)
    {
        platform::SetMessageBoxHandler([this](const std::wstring& text, platform::MessageIcon icon,
                                              platform::MessageButtons buttons) {
            std::lock_guard lock(m_Lock);
            m_Texts.push_back(text);
            m_Icons.push_back(icon);
            m_Buttons.push_back(buttons);
            return m_nAnswer.load();
        });
    }
    ~MessageBoxRecorder() { platform::SetMessageBoxHandler({}); }
    void SetAnswer(int answer) { m_nAnswer = answer; }
    std::vector<std::wstring> Texts()
    {
        std::lock_guard lock(m_Lock);
        return m_Texts;
    }
    std::vector<platform::MessageIcon> Icons()
    {
        std::lock_guard lock(m_Lock);
        return m_Icons;
    }
    std::vector<platform::MessageButtons> Buttons()
    {
        std::lock_guard lock(m_Lock);
        return m_Buttons;
    }

private:
    std::mutex m_Lock;
    std::atomic<int> m_nAnswer;
    std::vector<std::wstring> m_Texts;
    std::vector<platform::MessageIcon> m_Icons;
    std::vector<platform::MessageButtons> m_Buttons;
};

// The steps a fake plan made, in order.
using CreatedSteps = std::vector<std::shared_ptr<FakeStep>>;

// A fake step of the type each plan letter stands for.
inline std::shared_ptr<CUpgrade> MakeFakeStep(wchar_t letter, CUpgradeInterface* pInterface, CreatedSteps& created)
{
    int type = 0;
    switch (letter) {
    case L'l':
        type = UPGRADE_BLUECORE_LOADER;
        break;
    case L'b':
        type = UPGRADE_BLUECORE_APPLICATION;
        break;
    case L'a':
        type = UPGRADE_ATMEGA;
        break;
    case L't':
        type = UPGRADE_TRANSCEIVER;
        break;
    case L'k':
        type = UPGRADE_VERSION_KEYS;
        break;
    case L'r':
        type = UPGRADE_RESCAN;
        break;
    default:
        return nullptr;
    }
    auto step = std::make_shared<FakeStep>(pInterface, type);
    created.push_back(step);
    return step;
}

// The dialog driven by hand: a manual clock, no device watch, scans recorded instead of run.
// With fakeSteps, plans are made of FakeSteps (kept in Created()).
class TestDialog : public CZarnUpgradeToolDlg {
public:
    explicit TestDialog(int serialDriverResult = 1, bool fakeSteps = false)
        : TestDialog(serialDriverResult, fakeSteps, std::make_shared<CreatedSteps>())
    {
    }

    static Options MakeOptions(int serialDriverResult, std::shared_ptr<CreatedSteps> created)
    {
        Options options;
        options.inventory = std::make_unique<TestInventory>();
        options.clock = [] { return Now().load(); };
        options.watchDevices = false;
        options.checkSerialDriver = [serialDriverResult] { return serialDriverResult; };
        if (created) {
            options.createStep = [created](wchar_t letter, CUpgradeInterface* pInterface) {
                return MakeFakeStep(letter, pInterface, *created);
            };
        }
        return options;
    }

    CreatedSteps& Created() { return *m_pCreated; }

    TestDialog(int serialDriverResult, bool fakeSteps, std::shared_ptr<CreatedSteps> created)
        : CZarnUpgradeToolDlg(MakeOptions(serialDriverResult, fakeSteps ? created : nullptr)), m_pCreated(created)
    {
    }

    static std::atomic<std::uint64_t>& Now()
    {
        static std::atomic<std::uint64_t> now{1000};
        return now;
    }
    // Moves the manual clock on and handles what became due, one timer period at a time.
    void Advance(std::uint64_t ms, std::uint64_t stepMs = 100)
    {
        for (std::uint64_t done = 0; done < ms; done += stepMs) {
            Now() += stepMs;
            Pump();
        }
    }

    TestInventory& Handsets() { return static_cast<TestInventory&>(Inventory()); }

    bool Init() { return OnInitDialog(); }
    void Pump()
    {
        while (PumpMessages() != 0) {
        }
    }
    void Send(unsigned message, std::uintptr_t wParam = 0) { WindowProc(platform::Message{message, wParam, 0}); }
    void PressStart() { Send(platform::WM_COMMAND, IDC_START); }
    bool Closed() { return Loop().QuitRequested(); }

    int m_nScans = 0;
    std::shared_ptr<CreatedSteps> m_pCreated;
    // Runs in place of a scan when set.
    std::function<void(TestDialog&)> m_OnScan;

protected:
    void StartScan() override
    {
        ++m_nScans;
        if (m_OnScan)
            m_OnScan(*this);
    }
};

// A dialog that has started with a valid compatibility file and holds one handset whose
// plan is `steps` fake steps.
struct PreparedDialog {
    std::unique_ptr<TestDialog> dialog;
    CHandset* handset = nullptr;
    std::vector<std::shared_ptr<FakeStep>> steps;
};

inline PreparedDialog PrepareDialog(const PrivateDirectory& dir, std::unique_ptr<CHandset> handset, int steps = 2)
{
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    PreparedDialog prepared;
    prepared.dialog = std::make_unique<TestDialog>();
    prepared.dialog->Init();
    prepared.dialog->Pump();
    if (handset) {
        prepared.handset = prepared.dialog->Handsets().Add(std::move(handset));
        for (int i = 0; i < steps; ++i) {
            auto step = std::make_shared<FakeStep>(prepared.dialog.get());
            prepared.steps.push_back(step);
            prepared.handset->m_Upgrades.push_back(step);
        }
    }
    return prepared;
}

} // namespace testing_support
