// A program resource written out as a file in the per-user "Tessary" folder, for consumers
// that take a file; the file goes again with the object unless it is to be kept.
#pragma once

#include <string>

class CResourceFile {
public:
    CResourceFile() = default;
    // Deletes the written file unless m_bKeepFile is set.
    virtual ~CResourceFile();
    CResourceFile(const CResourceFile&) = delete;
    CResourceFile& operator=(const CResourceFile&) = delete;

    // Writes resource `resourceName` of type `resourceType` to `fileName` in the folder.
    // TRUE (1) with m_strPath set to the file's full path; FALSE (0), m_strPath unchanged,
    // on any failure. Logs nothing.
    int GetFile(const char* fileName, const wchar_t* resourceName, const wchar_t* resourceType);

    std::wstring m_strPath;
    int m_bKeepFile = 0;
};
