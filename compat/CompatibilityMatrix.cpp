/*
 * Loads a text file of version groups and a compatibility matrix, and answers which result applies
 * to one handset. Load clears every list, then ReadFile goes line by line. A "[Name]" header
 * starts a group in one of four categories, chosen by the name's first five letters, and plain
 * lines add member version texts to the latest group. After "[Matrix]", each line is a row that
 * names four groups and a result word. Lookup maps the handset's four version texts to group ids
 * by membership, then takes the first row whose four ids match, where "*" matches any id.
 */
#include "compat/CompatibilityMatrix.h"

#include "app/RunLog.h"
#include "discovery/Handset.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

// Ids of every group ever made in this process; the first group gets 1.
std::atomic<int> g_GroupCounter{0};

// Content of a line, its line end removed, is at most this long (499 with the line end).
constexpr std::size_t kMaxLineLength = 498;

// Copies at most size - 1 characters and always terminates the field. For example, a 60-character
// name cut into the 52-byte name field keeps 51 characters.
void CopyCut(char* field, std::size_t size, std::string_view text)
{
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    if (length > 0) // an empty view may have no data at all
        std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// One bracketed name of a matrix row: "[" then at least one character other than "]" then
// "]". Advances `pos` past it.
bool TakeBracketed(std::string_view line, std::size_t& pos, std::string_view& name)
{
    // For example, "[A]" yields "A" and moves pos past the "]". "[]" is refused because close
    // equals pos + 1, and so is a "[" that never closes.
    if (pos >= line.size() || line[pos] != '[')
        return false;
    const std::size_t close = line.find(']', pos + 1);
    if (close == std::string_view::npos || close == pos + 1)
        return false;
    name = line.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Any other word, a misspelled one included, gives COMPAT_UNKNOWN rather than failing the load.
int ResultFromWord(std::string_view word)
{
    if (word == "OK")
        return COMPAT_OK;
    if (word == "HW_TOO_OLD")
        return COMPAT_HW_TOO_OLD;
    if (word == "HW_TOO_NEW")
        return COMPAT_HW_TOO_NEW;
    return COMPAT_UNKNOWN;
}

} // namespace

// The id is taken even when ReadFile later discards the group, as it does for an unknown category
// or an id of 999 or more, so ids can have gaps and keep rising across reloads.
CCompatibilityGroup::CCompatibilityGroup(const char* name) : m_nId(++g_GroupCounter)
{
    CopyCut(m_szName, kNameSize, name != nullptr ? name : "");
}

int CCompatibilityMatrix::Load()
{
    return Load(kFileName);
}

int CCompatibilityMatrix::Load(const char* path)
{
    // Clearing first keeps a reload from appending to the previous contents. The group id counter
    // is not reset.
    m_AppHwGroups.clear();
    m_AppFwGroups.clear();
    m_TrxHwGroups.clear();
    m_TrxFwGroups.clear();
    m_Matrix.clear();

    bool valid = ReadFile(path);
    // The file counts as valid only if each of the four categories and the matrix got at least one
    // entry. What was read stays loaded either way.
    if (m_AppHwGroups.empty() || m_AppFwGroups.empty() || m_TrxHwGroups.empty() || m_TrxFwGroups.empty() ||
        m_Matrix.empty())
        valid = false;
    // The log is written on both the valid and the invalid path, so a refused file still shows how
    // far it got.
    LogContents();
    return valid ? 1 : 0;
}

bool CCompatibilityMatrix::ReadFile(const char* path)
{
    // Binary mode keeps any '\r' in the line, and the loop below strips it, so files with either
    // line ending read the same.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;

    CCompatibilityGroupList* currentList = nullptr; // the current group is its last one
    bool inMatrix = false;
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty())
            continue;
        // Longer lines than the format allows are refused rather than read in pieces.
        if (line.size() > kMaxLineLength)
            return false;

        if (!inMatrix) {
            // "[Matrix]" is matched as a prefix, so text after it on that line is ignored. Every
            // later non-empty line is parsed as a row, so comment lines are not allowed inside the
            // matrix.
            if (line.compare(0, 8, "[Matrix]") == 0) {
                inMatrix = true;
                continue;
            }
            if (line[0] == '[') {
                // The name is the text between '[' and the first ']', and anything after that is
                // ignored. A name of 51 characters fits; one of 52 or more gives close - 1 >= 52
                // and is refused.
                const std::size_t close = line.find(']');
                // A header must close its name, and the name must fit its field whole:
                // matrix rows name groups by their full text.
                if (close == std::string::npos || close - 1 >= CCompatibilityGroup::kNameSize)
                    return false;
                const std::string name = line.substr(1, close - 1);
                auto group = std::make_unique<CCompatibilityGroup>(name.c_str());
                // Ids at or above 999 would read as "any group" or "no group".
                if (group->m_nId >= kCompatAnyGroup)
                    return false;
                // Only the first five characters count, so "AppHW_A" and "AppHWx" both land in the
                // AppHW list.
                const std::string_view category = std::string_view(name).substr(0, 5);
                if (category == "AppHW")
                    currentList = &m_AppHwGroups;
                else if (category == "AppFW")
                    currentList = &m_AppFwGroups;
                else if (category == "TrxHW")
                    currentList = &m_TrxHwGroups;
                else if (category == "TrxFW")
                    currentList = &m_TrxFwGroups;
                else {
                    // An unknown category is only logged. But currentList becomes null, so any
                    // member line before the next valid header makes the file invalid.
                    LogPrintf("Invalid group name %s", name.c_str());
                    currentList = nullptr;
                    continue;
                }
                currentList->push_back(std::move(group));
                continue;
            }
            // Comment lines and indented lines are skipped everywhere outside the matrix.
            if (line[0] == '#' || line[0] == ' ' || line[0] == '\t')
                continue;
            // A member line before any header, or after an unknown one, ends the read as invalid.
            if (currentList == nullptr)
                return false;
            // The member is the text up to the first '#', space or tab, so "1.2.3 # old" stores
            // "1.2.3". Duplicates are not checked, and GroupIdForVersion returns the first group
            // that holds the version.
            currentList->back()->m_Members.push_back(line.substr(0, line.find_first_of("# \t")));
            continue;
        }

        // [AppHW][AppFW][TrxHW][TrxFW]:token
        std::string_view row(line);
        std::size_t pos = 0;
        std::string_view names[4];
        for (std::string_view& name : names) {
            if (!TakeBracketed(row, pos, name))
                return false;
        }
        // The colon must come right after the fourth closing bracket, with no blank between them.
        if (pos >= row.size() || row[pos] != ':')
            return false;
        ++pos;
        while (pos < row.size() && IsBlank(row[pos]))
            ++pos;
        // The token is the first run of non-blank characters after the colon. The rest of the line
        // is ignored.
        const std::size_t tokenEnd = [&] {
            std::size_t end = pos;
            while (end < row.size() && !IsBlank(row[end]))
                ++end;
            return end;
        }();
        if (tokenEnd == pos)
            return false;
        const std::string_view token = row.substr(pos, tokenEnd - pos);

        const CCompatibilityGroupList* lists[4] = {&m_AppHwGroups, &m_AppFwGroups, &m_TrxHwGroups, &m_TrxFwGroups};
        int ids[4];
        for (int i = 0; i < 4; ++i) {
            // Each name must be "*" or an existing group of its own category, looked up in column
            // order. One unknown name makes the whole file invalid, and rows already read are
            // kept.
            ids[i] = GroupIdByName(*lists[i], std::string(names[i]).c_str());
            if (ids[i] == kCompatNoGroup)
                return false;
        }

        std::string_view word = token;
        std::string_view option;
        // The search starts at index 1, so "OK:X1" splits into "OK" and "X1", while ":X1" stays
        // one word and reads as COMPAT_UNKNOWN. "OK:a:b" gets the option "a:b".
        if (const std::size_t colon = token.find(':', 1); colon != std::string_view::npos) {
            word = token.substr(0, colon);
            option = token.substr(colon + 1);
        }
        // The option text is passed to the handset as it stands, so a cut one is refused.
        if (option.size() >= CCompatibilityMatrixEntry::kOptionSize)
            return false;

        auto entry = std::make_unique<CCompatibilityMatrixEntry>();
        entry->m_nAppHwGroup = ids[0];
        entry->m_nAppFwGroup = ids[1];
        entry->m_nTrxHwGroup = ids[2];
        entry->m_nTrxFwGroup = ids[3];
        entry->m_nResult = ResultFromWord(word);
        CopyCut(entry->m_szOption, CCompatibilityMatrixEntry::kOptionSize, option);
        m_Matrix.push_back(std::move(entry));
    }
    // Reaching end of file ends the loop normally. Only a stream read error makes the result
    // false.
    return !file.bad();
}

void CCompatibilityMatrix::LogContents() const
{
    LogText("Compatibility file processed, groups:");
    for (const CCompatibilityGroupList* list : {&m_AppHwGroups, &m_AppFwGroups, &m_TrxHwGroups, &m_TrxFwGroups}) {
        for (const auto& group : *list)
            LogPrintf("%d: %s", group->m_nId, group->m_szName);
    }
    LogText("Matrix:");
    for (const auto& entry : m_Matrix) {
        LogPrintf("%d, %d, %d, %d: %d (%s)", entry->m_nAppHwGroup, entry->m_nAppFwGroup, entry->m_nTrxHwGroup,
                  entry->m_nTrxFwGroup, entry->m_nResult, entry->m_szOption);
    }
    LogText("End");
}

int CCompatibilityMatrix::GroupIdByName(const CCompatibilityGroupList& groups, const char* name)
{
    if (name == nullptr)
        return kCompatNoGroup;
    // "*" is checked before the groups, so a group actually named "*" can never be picked by a
    // row.
    if (std::strcmp(name, "*") == 0)
        return kCompatAnyGroup;
    for (const auto& group : groups) {
        if (std::strcmp(group->m_szName, name) == 0)
            return group->m_nId;
    }
    return kCompatNoGroup;
}

int CCompatibilityMatrix::GroupIdForVersion(const CCompatibilityGroupList& groups, const char* version)
{
    if (version == nullptr)
        return kCompatNoGroup;
    // Groups are searched in file order, and a version listed in several groups gets the first
    // one.
    for (const auto& group : groups) {
        for (const std::string& member : group->m_Members) {
            if (member == version)
                return group->m_nId;
        }
    }
    return kCompatNoGroup;
}

int CCompatibilityMatrix::Lookup(CHandset* handset) const
{
    // A null handset returns at once, without the result lines in the log.
    if (handset == nullptr)
        return COMPAT_UNKNOWN;
    // A version that belongs to no group gets kCompatNoGroup. No row stores that id, so only "*"
    // columns match it.
    const int g1 = GroupIdForVersion(m_AppHwGroups, handset->m_szAppHwVersion);
    const int g2 = GroupIdForVersion(m_AppFwGroups, handset->m_szAppFwVersion);
    const int g3 = GroupIdForVersion(m_TrxHwGroups, handset->m_szTrxHwVersion);
    const int g4 = GroupIdForVersion(m_TrxFwGroups, handset->m_szTrxFwVersion);

    auto matches = [](int rowId, int id) { return rowId == kCompatAnyGroup || rowId == id; };
    int result = COMPAT_UNKNOWN;
    // The first matching row wins, so row order sets priority. For example, specific rows must
    // come above a catch-all "[*][*][*][*]" row.
    for (const auto& entry : m_Matrix) {
        if (matches(entry->m_nAppHwGroup, g1) && matches(entry->m_nAppFwGroup, g2) &&
            matches(entry->m_nTrxHwGroup, g3) && matches(entry->m_nTrxFwGroup, g4)) {
            result = entry->m_nResult;
            // An empty option leaves the handset's existing m_szDfuOption as it was.
            if (entry->m_szOption[0] != '\0')
                CHandset::SetField(handset->m_szDfuOption, entry->m_szOption);
            break;
        }
    }
    // These lines are logged whether or not any row matched.
    LogText("Compatibility result:");
    LogPrintf("Groups: %d, %d, %d, %d\n", g1, g2, g3, g4);
    LogPrintf("Result: %d", result);
    return result;
}
