// Which handsets may take this upgrade: groups of version texts in four categories, and a
// matrix whose rows map a combination of groups to a result. Read from
// "CompatibilityFile.txt" in the current directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CHandset;

enum CompatResult : int {
    COMPAT_OK = 0,
    COMPAT_HW_TOO_OLD = 1,
    COMPAT_HW_TOO_NEW = 2,
    COMPAT_UNKNOWN = 3,
};

constexpr int kCompatAnyGroup = 999; // "*" in a matrix row
constexpr int kCompatNoGroup = 1000; // returned by the searches, never stored in a row

class CCompatibilityGroup {
public:
    static constexpr std::size_t kNameSize = 52; // 51 characters and the terminator

    // Takes the next id of the process-wide counter (the first group ever made gets 1).
    explicit CCompatibilityGroup(const char* name);

    int m_nId;
    char m_szName[kNameSize] = {};
    std::vector<std::string> m_Members; // in file order
};

class CCompatibilityMatrixEntry {
public:
    static constexpr std::size_t kOptionSize = 12; // 11 characters and the terminator

    int m_nAppHwGroup = kCompatAnyGroup;
    int m_nAppFwGroup = kCompatAnyGroup;
    int m_nTrxHwGroup = kCompatAnyGroup;
    int m_nTrxFwGroup = kCompatAnyGroup;
    int m_nResult = COMPAT_UNKNOWN;
    char m_szOption[kOptionSize] = {};
};

using CCompatibilityGroupList = std::vector<std::unique_ptr<CCompatibilityGroup>>;

class CCompatibilityMatrix {
public:
    static constexpr const char* kFileName = "CompatibilityFile.txt";

    // Reads kFileName from the current directory; 1 when the file is valid, else 0. What was
    // read (also from an invalid file) is kept and written to the run log.
    int Load();
    // Reads the given file instead (same rules).
    int Load(const char* path);

    // COMPAT_OK..COMPAT_UNKNOWN for the handset; a matching row with an option text copies
    // it into the handset's m_szDfuOption.
    int Lookup(CHandset* handset) const;

    // kCompatAnyGroup for "*", the id of the first group in `groups` with exactly that
    // name, or kCompatNoGroup.
    static int GroupIdByName(const CCompatibilityGroupList& groups, const char* name);
    // The id of the first group whose members include `version` exactly, or kCompatNoGroup.
    static int GroupIdForVersion(const CCompatibilityGroupList& groups, const char* version);

    CCompatibilityGroupList m_AppHwGroups;
    CCompatibilityGroupList m_AppFwGroups;
    CCompatibilityGroupList m_TrxHwGroups;
    CCompatibilityGroupList m_TrxFwGroups;
    std::vector<std::unique_ptr<CCompatibilityMatrixEntry>> m_Matrix;

private:
    bool ReadFile(const char* path);
    void LogContents() const;
};
