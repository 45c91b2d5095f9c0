/*
 * Writes an embedded program resource to a file in the "Tessary" folder under the per-user data
 * folder, and removes that file when the object goes unless m_bKeepFile is set. GetFile finds the
 * resource bytes, makes the folders, writes every byte and records the path only once the file has
 * been written and closed. The destructor treats a non-empty m_strPath as the sign that a file was
 * written.
 */
#include "upgrade/ResourceFile.h"

#include "platform/AppDataFolder.h"
#include "platform/Resources.h"
#include "platform/WideText.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

CResourceFile::~CResourceFile()
{
    // An empty path means no file was ever written, so nothing is unlinked.
    if (m_bKeepFile == 0 && !m_strPath.empty())
        ::unlink(platform::Narrow(m_strPath).c_str());
}

int CResourceFile::GetFile(const char* fileName, const wchar_t* resourceName, const wchar_t* resourceType)
{
    if (fileName == nullptr || resourceName == nullptr || resourceType == nullptr)
        return 0;
    const std::span<const std::uint8_t> data =
        platform::FindResource(platform::Narrow(resourceType).c_str(), platform::Narrow(resourceName).c_str());
    if (data.data() == nullptr || data.empty())
        return 0;

    const std::string appData = platform::AppDataFolder();
    if (appData.empty())
        return 0;
    // The per-user data folder itself is made on first use, as for the run log.
    std::error_code ignored;
    std::filesystem::create_directories(appData, ignored);
    std::string path = appData + "/Tessary";
    // An existing folder gives EEXIST, which is accepted.
    if (::mkdir(path.c_str(), 0777) != 0 && errno == ENOENT)
        return 0;
    path += '/';
    path += fileName;

    // "w+b" truncates any earlier file of the same name.
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr)
        return 0;
    const int fd = ::fileno(file);
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes from the offset reached; EINTR
    // retries, and 0 or another error stops with result 0.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    int result = written == data.size() ? 1 : 0;
    // A failed close also counts as failure, so the path is then not recorded.
    if (std::fclose(file) != 0)
        result = 0;
    if (result != 0)
        m_strPath = platform::Widen(path);
    return result;
}
