/*
 * Tests FindFolder inside a throwaway directory. The fixture points HOME and TMPDIR into a fresh
 * temporary root, restores their old values afterwards and deletes the root. The cases cover which
 * domain and type pairs resolve, that lookups without create make nothing, that create makes user
 * folders with mode 0700, the password-entry fallback for home, and the path-length limit.
 */
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders/Folders.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::folders;

// HOME and TMPDIR point into a fresh directory for one test.
class FoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. TMPDIR is
        // pointed at root/tmp, which SetUp does not create.
        char pattern[] = "/tmp/folders.XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_home = m_root + "/home";
        fs::create_directory(m_home);
        // Each old value is saved, nullopt when unset, so TearDown can restore or unset each
        // variable exactly.
        for (const char* name : {"HOME", "TMPDIR"}) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("TMPDIR", (m_root + "/tmp").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(m_root);
    }

    std::string m_root;
    std::string m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(FoldersTest, TableOfFolders)
{
    // The temporary folder is made here because TMPDIR's target does not exist yet and the lookups
    // below pass create as false.
    fs::create_directories(m_root + "/tmp");
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    // System rows expect a path only when that directory exists on the host, so the test also
    // passes where it does not.
    const struct {
        FolderDomain domain;
        OSType type;
        std::string below; // "" : no path expected; "~" starts below home
    } cases[] = {
        {kUserDomain, kCurrentUserFolder, "~"},
        {kUserDomain, kLogsFolder, "~/Library/Logs"}, // answered although missing
        {kUserDomain, kTemporaryFolder, m_root + "/tmp"},
        {kUserDomain, kUsersFolder, fs::is_directory("/home") ? "/home" : ""},
        {kLocalDomain, kApplicationSupportFolder, fs::is_directory("/usr/local/share") ? "/usr/local/share" : ""},
        {kSystemDomain, kKernelExtensionsFolder,
         fs::is_directory(std::string("/lib/modules/") + names.release) ? std::string("/lib/modules/") + names.release
                                                                        : ""},
        {kUserDomain, kDocumentsFolder, ""}, // missing, not made
        {kLocalDomain, kDesktopFolder, ""},
        {kUserDomain, kEmpzFolder, ""},
        {kLocalDomain, kEmpzFolder, ""},
        {kLocalDomain, kCurrentUserFolder, ""}, // not in the table
        {kUserDomain, FourCharCode("zzzz"), ""},
    };
    for (const auto& c : cases) {
        const FolderPath found = FindFolder(c.domain, c.type, false);
        std::string expected = c.below;
        // A leading ~ is replaced with the fixture's home directory.
        if (expected.starts_with("~"))
            expected = m_home + expected.substr(1);
        SCOPED_TRACE(expected);
        if (expected.empty()) {
            EXPECT_FALSE(found.Ok());
            EXPECT_STREQ(found.failure, "FSFindFolder failed.");
        } else {
            EXPECT_TRUE(found.Ok());
            EXPECT_EQ(found.path, expected);
        }
    }
    // No lookup made anything, so Logs was answered without its Library parent being created.
    EXPECT_FALSE(fs::exists(m_home + "/Library"));
}

TEST_F(FoldersTest, CreateMakesMissingUserFoldersPrivately)
{
    // Each folder is absent at first, so create must make it and any missing parent such as
    // Library.
    const std::pair<OSType, const char*> cases[] = {
        {kDocumentsFolder, "/Documents"},       {kApplicationSupportFolder, "/Library/Application Support"},
        {kCachesFolder, "/Library/Caches"},     {kDesktopFolder, "/Desktop"},
        {kApplicationsFolder, "/Applications"}, {kTrashFolder, "/.Trash"},
    };
    for (const auto& [type, below] : cases) {
        const FolderPath found = FindFolder(kUserDomain, type, true);
        ASSERT_TRUE(found.Ok()) << below;
        EXPECT_EQ(found.path, m_home + below);
        struct stat info {};
        ASSERT_EQ(::stat(found.path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Compares the permission bits exactly, so a umask that clears owner bits would fail this
        // check.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(FindFolder(kUserDomain, type, false).Ok()); // now it exists
    }

    // A folder that cannot be made fails the lookup; "none" never answers.
    ::setenv("TMPDIR", (m_home + "/.Trash/x/y").c_str(), 1);
    ::chmod((m_home + "/.Trash").c_str(), 0500);
    // .Trash was made read-only (0500), so creating x/y inside it fails. Root ignores permission
    // bits, so the check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_STREQ(FindFolder(kUserDomain, kTemporaryFolder, true).failure, "FSFindFolder failed.");
    }
    ::chmod((m_home + "/.Trash").c_str(), 0700);
    // Local Desktop is a None row and fails even with create set.
    EXPECT_FALSE(FindFolder(kLocalDomain, kDesktopFolder, true).Ok());
}

TEST_F(FoldersTest, HomeFallsBackToThePasswordEntryAndLongPathsFail)
{
    ::unsetenv("HOME");
    // With HOME unset, the password entry supplies the home directory.
    const FolderPath home = FindFolder(kUserDomain, kCurrentUserFolder, false);
    ASSERT_TRUE(home.Ok());
    EXPECT_FALSE(home.path.empty());

    // The path is 1101 bytes, over the 1024-byte limit, so it fails with the make-path text. The
    // folder need not exist, because the current-user folder skips the existence check.
    const std::string deep = m_home + "/" + std::string(1100 - m_home.size(), 'd');
    ::setenv("HOME", deep.c_str(), 1);
    EXPECT_STREQ(FindFolder(kUserDomain, kCurrentUserFolder, false).failure, "FSRefMakePath failed");
    // 1023 slashes plus the terminator is exactly 1024 bytes and passes; one more slash fails.
    const std::string fits = std::string(1023, '/');
    ::setenv("HOME", fits.c_str(), 1);
    EXPECT_EQ(FindFolder(kUserDomain, kCurrentUserFolder, false).path, fits);
    ::setenv("HOME", (fits + "/").c_str(), 1);
    EXPECT_STREQ(FindFolder(kUserDomain, kCurrentUserFolder, false).failure, "FSRefMakePath failed");
}

} // namespace
