/*
 * Finds the running executable through /proc/self/exe and searches $PATH for programs.
 * IsRunningExecutable combines the two, resolving a bare name with FindInPath and comparing files
 * with filesystem equivalence, so different spellings or links to one file match. Every failure
 * gives "" or false rather than an exception.
 */
#include "platform/ExecutablePath.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

std::string ExecutablePath()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string FindInPath(const std::string& name)
{
    // A name containing '/' is already a path and is not searched for.
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* pathVar = std::getenv("PATH");
    if (pathVar == nullptr)
        return {};
    std::string dirs = pathVar;
    std::size_t start = 0;
    // Using <= lets a trailing ':' yield a last empty entry; PATH "/bin:" tries "/bin/name" and
    // then "./name".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry means the current directory.
        const std::string candidate = (end == start ? std::string(".") : dirs.substr(start, end - start)) + "/" + name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

bool IsRunningExecutable(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string self = ExecutablePath();
    if (self.empty())
        return false;
    const std::string candidate = path.find('/') == std::string::npos ? FindInPath(path) : path;
    if (candidate.empty())
        return false;
    std::error_code error;
    // The error_code overload keeps a missing file from throwing; any error counts as "not the
    // same".
    const bool same = fs::equivalent(candidate, self, error);
    return !error && same;
}

} // namespace platform
