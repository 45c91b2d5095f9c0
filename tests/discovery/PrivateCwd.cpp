// Every test process works in a folder of its own, so that files written to the current
// directory (Trelink's trace file) are never shared between tests running side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateCwd : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-cwd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

const ::testing::Environment* const g_privateCwd = ::testing::AddGlobalTestEnvironment(new PrivateCwd);

} // namespace
