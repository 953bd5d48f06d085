/*
 * Tests the filesystem helpers: joining and splitting paths, shell-style expansion of text through
 * the C library's wordexp, a narrower expansion of path variables, changing the current directory
 * and resolving absolute paths. Tests that touch the environment go through CScopedEnv, so each
 * variable gets its old value back when the scope ends. The expansion tests also check that no
 * command ran, by looking for a marker file under /tmp, and that the process environment is the
 * same after each expansion. Failure cases check the returned code, a line in its dump, and that
 * the input text is left as it was.
 */
#include "opl/system/io/FsUtils.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"

namespace {

using opl::CStrW;
using opl::RetCodeFull;
using opl::system::utils::CFsUtils;
using opl::system::utils::CFsUtilsBase;
using opl::testing::CTempDir;
using opl::testing::Dump;
using opl::testing::Narrow;
using opl::testing::Wide;

// Sets one environment variable for the life of the object.
class CScopedEnv {
public:
    // Records whether the variable existed and what it held, then sets it; a null value unsets it
    // instead.
    CScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a std::string before setenv runs, because setenv may
        // replace the storage the getenv pointer refers to.
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // m_had tells a variable that was set to an empty string apart from one that was absent, so
    // each is put back in its own state.
    ~CScopedEnv()
    {
        if (m_had) {
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::string m_old;
    // True only when the variable existed at construction; an empty m_old with m_had true is
    // restored as an empty value, not removed.
    bool m_had = false;
};

TEST(FsUtilsTest, AppendPath)
{
    // A leading slash on the second part is not collapsed, so "/tmp/" plus "/log.txt" gives a
    // double slash. An empty base yields the second part alone, and an empty second part still
    // gets a trailing slash.
    const char* cases[][3] = {
        {"/tmp", "log.txt", "/tmp/log.txt"},
        {"/tmp/", "log.txt", "/tmp/log.txt"},
        {"", "log.txt", "log.txt"},
        {"/tmp/", "/log.txt", "/tmp//log.txt"},
        {"a", "", "a/"},
    };
    for (const auto& c : cases) {
        CStrW path = Wide(c[0]);
        CFsUtils::AppendPath(path, Wide(c[1]));
        EXPECT_EQ(Narrow(path), c[2]) << c[0] << " + " << c[1];
    }
}

TEST(FsUtilsTest, ExtractPath)
{
    // The output is preset to "unchanged", so cases where nothing is extracted show that dir is
    // not written. "/c" gives an empty string because the root slash is dropped.
    const char* cases[][2] = {
        {"/Applications/X.app/Contents/MacOS/prog", "/Applications/X.app/Contents/MacOS"},
        {"/c", ""},
        {"dir/", "unchanged"},
        {"file", "unchanged"},
    };
    for (const auto& c : cases) {
        CStrW dir = Wide("unchanged");
        EXPECT_EQ(CFsUtils::ExtractPath(Wide(c[0]), dir), O_S_OK);
        EXPECT_EQ(Narrow(dir), c[1]) << c[0];
    }
    CStrW dir;
    // An empty input throws RetCodeFull instead of returning a code.
    EXPECT_THROW(CFsUtils::ExtractPath(CStrW(), dir), RetCodeFull);
}

TEST(FsUtilsTest, ExpandEnviromentStrings)
{
    CScopedEnv home("HOME", "/home/tester");
    CScopedEnv undefined("OPL_UNDEFINED_VARIABLE", nullptr);
    struct Case {
        const char* in;
        // line is a text expected somewhere in the dump of the returned code.
        const char* out; // null: fails and leaves the text
        const char* line;
    };
    // The quoted form keeps its blank, while the unquoted "$HOME/a b" yields only its first word.
    // An undefined variable, command substitution with $( ) or backticks, and a pipe all fail with
    // the listed codes.
    const Case cases[] = {
        {"~/Library/Logs", "/home/tester/Library/Logs", nullptr},
        {"$HOME/a b", "/home/tester/a", nullptr},
        {"\"${HOME}/a b\"", "/home/tester/a b", nullptr},
        {"x$((2+3))", "x5", nullptr},
        {"", "", nullptr},
        {"$OPL_UNDEFINED_VARIABLE", nullptr, "  method wordexp failed, expanded string is null\n"},
        {"$(touch /tmp/opl-wordexp-ran)", nullptr, "  method wordexp failed, returned: 4\n"},
        {"`touch /tmp/opl-wordexp-ran`", nullptr, "  method wordexp failed, returned: 4\n"},
        {"a|b", nullptr, "  method wordexp failed, returned: 2\n"},
    };
    for (const Case& c : cases) {
        CStrW text = Wide(c.in);
        RetCodeFull rc = CFsUtilsBase::ExpandEnviromentStrings(text);
        if (c.out != nullptr) {
            EXPECT_EQ(rc, O_S_OK) << c.in << "\n" << Dump(rc);
            EXPECT_EQ(Narrow(text), c.out) << c.in;
        } else {
            EXPECT_EQ(rc, O_E_FAILURE) << c.in;
            EXPECT_EQ(Narrow(text), c.in) << "the text stays as it was";
            EXPECT_NE(Dump(rc).find(c.line), std::string::npos) << Dump(rc);
        }
    }
    // The marker file would exist only if a command substitution had run, so its absence shows
    // those cases were refused, not executed.
    EXPECT_FALSE(std::filesystem::exists("/tmp/opl-wordexp-ran"));
}

// A text holding a NUL is refused, not expanded as the text before the NUL.
TEST(FsUtilsTest, ExpandToFirstWordRefusesATextHoldingANul)
{
    // The length-taking constructor keeps the embedded NUL. "/opt/app" is 8 characters, then the
    // NUL, then 5 more, then the literal's closing NUL, which makes 15.
    CStrW text(L"/opt/app\0/../x", 15);
    bool noWord = false;
    RetCodeFull rc = CFsUtilsBase::ExpandToFirstWord(text, &noWord);
    EXPECT_EQ(rc, O_E_INVALID_PARAMETER);
    EXPECT_NE(Dump(rc).find("the text holds a NUL character"), std::string::npos) << Dump(rc);
    EXPECT_EQ(text.Length(), 15u) << "the text stays as it was";
}

// The whole environment of this process, sorted.
std::vector<std::string> Environment()
{
    std::vector<std::string> all;
    // environ is walked up to its null entry. Sorting makes two snapshots equal whatever the order
    // of their entries.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        all.emplace_back(*entry);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Every text expands as the C library expands it, or fails with the C library's code, or with
// kWordexpAbandoned where the C library ends by a signal on it; the process goes on, and no
// expansion changes its environment.
TEST(FsUtilsTest, ExpandToFirstWordSurvivesWhatEndsTheCLibrary)
{
    // Cases that end the C library by a signal are expected to come back with this code while the
    // test process keeps running.
    constexpr int kAbandoned = CFsUtilsBase::kWordexpAbandoned;
    CScopedEnv home("HOME", "/home/tester");
    CScopedEnv other("OPL_WORDEXP_OTHER", nullptr);
    // LD_PRELOAD is unset so that the case assigning it inside an expansion can show the
    // assignment leaves no trace in the environment.
    CScopedEnv preload("LD_PRELOAD", nullptr);
    // Exactly the largest accepted length; the last case expects it back whole.
    const std::string kLongest(CFsUtilsBase::kMaxExpansionText, 'a');
    // A first word of exactly 1 MiB is returned, while one byte more is reported as abandoned.
    const std::string kLongestWord(1024 * 1024, 'w');
    const std::string kTooLongWord = kLongestWord + "w";
    struct Case {
        std::string in;
        const char* value; // of OPL_WORDEXP_NAME; null: unset
        int code;          // of the failure; 0: expands
        const char* out;   // the first word; null: no word
    };
    const Case cases[] = {
        // The C library ends by a signal on these (a null pointer, an assertion).
        {"${#OPL_WORDEXP_NAME:-}", nullptr, kAbandoned, nullptr},
        {"${#OPL_WORDEXP_NAME-}", nullptr, kAbandoned, nullptr},
        {"${#OPL_WORDEXP_NAME=$OPL_WORDEXP_OTHER}", nullptr, kAbandoned, nullptr},
        {"~'/$[]'", nullptr, kAbandoned, nullptr},
        {"~'/$(())'", nullptr, kAbandoned, nullptr},
        {"~'/${OPL_WORDEXP_NAME?}'", nullptr, kAbandoned, nullptr},
        {"${OPL_WORDEXP_NAME?}", nullptr, kAbandoned, nullptr},
        {"${OPL_WORDEXP_NAME:?}", "", kAbandoned, nullptr},
        {"$(())", nullptr, kAbandoned, nullptr},
        {"$[]", nullptr, kAbandoned, nullptr},
        {"$(($OPL_WORDEXP_NAME))", nullptr, kAbandoned, nullptr},
        {"$((\\\n))", nullptr, kAbandoned, nullptr},
        // A first word longer than 1 MiB is not taken back.
        {"$OPL_WORDEXP_NAME", kTooLongWord.c_str(), kAbandoned, nullptr},
        {"$OPL_WORDEXP_NAME", kLongestWord.c_str(), 0, kLongestWord.c_str()},
        // The C library's own failures.
        {"$(touch /tmp/opl-wordexp-ran)", nullptr, 4, nullptr},
        {"a|b", nullptr, 2, nullptr},
        {"$(( ))", nullptr, 5, nullptr},
        {"${OPL_WORDEXP_OTHER:-$OPL_WORDEXP_NAME}", "", 1, nullptr},
        // Assignments hold only inside the expansion.
        {"${OPL_WORDEXP_NAME=value}", nullptr, 0, "value"},
        {"${OPL_WORDEXP_NAME:=value}/$OPL_WORDEXP_NAME", "", 0, "value/value"},
        {"-Dx=~'/${OPL_WORDEXP_NAME:=leaked}'x'", nullptr, 0, "-Dx=~'/leakedx"},
        {"-Dx=~'/${LD_PRELOAD:=/opl/no/lib.so}'x'", nullptr, 0, "-Dx=~'//opl/no/lib.sox"},
        // The forms in everyday use.
        {"$HOME/x", nullptr, 0, "/home/tester/x"},
        {"~/x", nullptr, 0, "/home/tester/x"},
        {"\"${HOME}/a b\"", nullptr, 0, "/home/tester/a b"},
        {"${OPL_WORDEXP_OTHER:-default}", nullptr, 0, "default"},
        {"$((1+2))", nullptr, 0, "3"},
        {"-Dx=${OPL_WORDEXP_NAME}${OPL_WORDEXP_OTHER}", nullptr, 0, "-Dx="},
        {"${OPL_WORDEXP_NAME?}", "7", 0, "7"},
        {"$((${OPL_WORDEXP_NAME}+1))", "7", 0, "8"},
        {"${OPL_WORDEXP_NAME}", nullptr, 0, nullptr},
        {"'$(())${OPL_WORDEXP_NAME?}'", nullptr, 0, "$(())${OPL_WORDEXP_NAME?}"},
        {kLongest, nullptr, 0, kLongest.c_str()},
    };
    for (const Case& c : cases) {
        // Inputs and values are cut to 64 characters so the megabyte-long cases do not flood the
        // failure output.
        SCOPED_TRACE(c.in.substr(0, 64) + " with " +
                     (c.value != nullptr ? "\"" + std::string(c.value).substr(0, 64) + "\"" : "unset"));
        // Set anew for each case and restored at the end of the iteration, before the next case
        // takes its snapshot.
        CScopedEnv name("OPL_WORDEXP_NAME", c.value);
        // The snapshot is taken after OPL_WORDEXP_NAME is set, so the comparison below sees only
        // changes made by the expansion itself.
        const std::vector<std::string> before = Environment();
        CStrW text = Wide(c.in);
        bool noWord = false;
        RetCodeFull rc = CFsUtilsBase::ExpandToFirstWord(text, &noWord);
        if (c.code != 0) {
            EXPECT_EQ(rc, O_E_FAILURE);
            EXPECT_NE(Dump(rc).find("  method wordexp failed, returned: " + std::to_string(c.code) + "\n"),
                      std::string::npos)
                << Dump(rc);
            EXPECT_EQ(Narrow(text), c.in) << "the text stays as it was";
        } else {
            EXPECT_EQ(rc, O_S_OK) << Dump(rc);
            EXPECT_EQ(noWord, c.out == nullptr);
            // On success with no word the text is left as given. For example,
            // "${OPL_WORDEXP_NAME}" with the variable unset sets noWord and keeps the input.
            EXPECT_EQ(Narrow(text), c.out != nullptr ? c.out : c.in);
        }
        EXPECT_TRUE(Environment() == before) << "the environment changed";
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/opl-wordexp-ran"));
}

// A text longer than the bound is refused before anything reads it; so is a tilde whose user
// name runs for megabytes.
TEST(FsUtilsTest, ExpandToFirstWordRefusesATooLongText)
{
    // One byte over kMaxExpansionText, and tildes followed by 4 MiB and 9 MiB user names. All are
    // rejected by the length check with the same message, before any user lookup.
    for (const std::string& in : {std::string(CFsUtilsBase::kMaxExpansionText + 1, 'a'),
                                  "~" + std::string(4 * 1024 * 1024, 'u'), "~" + std::string(9 * 1024 * 1024, 'u')}) {
        CStrW text = Wide(in);
        bool noWord = false;
        RetCodeFull rc = CFsUtilsBase::ExpandToFirstWord(text, &noWord);
        EXPECT_EQ(rc, O_E_INVALID_PARAMETER) << in.size();
        EXPECT_NE(Dump(rc).find("the text is longer than 65536 bytes"), std::string::npos) << Dump(rc);
        EXPECT_EQ(text.Length(), in.size()) << "the text stays as it was";
    }
}

// Callers on several threads at once each get their own word back.
TEST(FsUtilsTest, ExpandToFirstWordOnSeveralThreads)
{
    // Thread t in round r expands "$((t*100+r))", so thread 2 in round 5 expects "205". A word
    // handed to the wrong caller would show up as a mismatch.
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    // Each thread writes only its own slot. The gtest checks run on the main thread after every
    // thread has joined.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string expected = std::to_string(t * 100 + round);
                CStrW text = Wide(("$((" + std::to_string(t) + "*100+" + std::to_string(round) + "))").c_str());
                bool noWord = false;
                RetCodeFull rc = CFsUtilsBase::ExpandToFirstWord(text, &noWord);
                if (rc != O_S_OK || noWord || Narrow(text) != expected) {
                    failures[t] += expected + ": " + Dump(rc) + "\n";
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

// Only a leading ~ or ~user and $NAME or ${NAME} are replaced. Blanks, command substitutions,
// backticks, unclosed braces, $1, a lone $, a mid-path tilde and quotes all stay literal. An
// undefined variable becomes empty, and an unknown user's tilde is kept as written.
TEST(FsUtilsTest, ExpandPathVariablesKeepsBlanksAndRunsNothing)
{
    CScopedEnv home("HOME", "/home/tester");
    CScopedEnv dir("OPL_LOG_DIR", "/var/my logs");
    CScopedEnv undefined("OPL_UNDEFINED_VARIABLE", nullptr);
    const char* cases[][2] = {
        {"~/Library/Logs/opl_x.log", "/home/tester/Library/Logs/opl_x.log"},
        {"~", "/home/tester"},
        {"/a dir/with blanks/opl_x.log", "/a dir/with blanks/opl_x.log"},
        {"$OPL_LOG_DIR/opl_x.log", "/var/my logs/opl_x.log"},
        {"${OPL_LOG_DIR}x", "/var/my logsx"},
        {"/a/$OPL_UNDEFINED_VARIABLE/b", "/a//b"},
        {"/a/$(rm -rf x)/b", "/a/$(rm -rf x)/b"},
        {"/a/`id`/b", "/a/`id`/b"},
        {"/a/${unclosed", "/a/${unclosed"},
        {"/a/$1/$/b$", "/a/$1/$/b$"},
        {"/a/~/b", "/a/~/b"},
        {"\"/quoted\"", "\"/quoted\""},
        {"~root/x", "/root/x"},
        {"~opl-no-such-user/x", "~opl-no-such-user/x"},
    };
    for (const auto& c : cases) {
        CStrW text = Wide(c[0]);
        EXPECT_EQ(CFsUtilsBase::ExpandPathVariables(text), O_S_OK) << c[0];
        EXPECT_EQ(Narrow(text), c[1]) << c[0];
    }
}

TEST(FsUtilsTest, CurrentDirectory)
{
    CTempDir dir;
    CStrW old;
    // The starting directory is saved so it can be restored at the end, keeping later tests in
    // their original working directory.
    ASSERT_EQ(CFsUtilsBase::GetCurrentDir(old), O_S_OK);

    RetCodeFull rc = CFsUtilsBase::SetCurrentDir(CStrW());
    EXPECT_EQ(rc, O_E_INVALID_PARAMETER);
    EXPECT_NE(Dump(rc).find("  newDir cannot be empty string\n"), std::string::npos);

    rc = CFsUtilsBase::SetCurrentDir(Wide(dir.Path("missing")));
    EXPECT_EQ(rc, O_E_FAILURE);
    // SysNum carries the errno from the failed change of directory.
    EXPECT_EQ(rc.SysNum(), ENOENT);

    ASSERT_EQ(CFsUtilsBase::SetCurrentDir(Wide(dir.Path())), O_S_OK);
    // Preset text shows that GetCurrentDir replaces the whole string.
    CStrW now = Wide("previous text");
    ASSERT_EQ(CFsUtilsBase::GetCurrentDir(now), O_S_OK);
    // Compared with the canonical form because the temporary path may itself pass through
    // symlinks.
    EXPECT_EQ(Narrow(now), std::filesystem::canonical(dir.Path()).string());
    ASSERT_EQ(CFsUtilsBase::SetCurrentDir(old), O_S_OK);
}

TEST(FsUtilsTest, AbsolutePaths)
{
    EXPECT_NE(CFsUtilsBase::IsAbsolutePath(Wide("/usr")), 0);
    // An empty path counts as relative.
    for (const char* relative : {"usr/lib", "./x", ""}) {
        EXPECT_EQ(CFsUtilsBase::IsAbsolutePath(Wide(relative)), 0) << relative;
    }

    CTempDir dir;
    std::filesystem::create_directory(dir.Path("real"));
    std::filesystem::create_directory_symlink(dir.Path("real"), dir.Path("link"));
    CStrW absolute;
    // link/../link/. resolves through the symlink to the canonical "real" directory.
    ASSERT_EQ(CFsUtilsBase::GetAbsolutePath(Wide(dir.Path("link/../link/.")), &absolute), O_S_OK);
    EXPECT_EQ(Narrow(absolute), std::filesystem::canonical(dir.Path("real")).string());

    // Preset so the test can show that a failed resolution leaves the output untouched.
    absolute = Wide("kept");
    std::string missing = dir.Path("missing/x");
    RetCodeFull rc = CFsUtilsBase::GetAbsolutePath(Wide(missing), &absolute);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), ENOENT);
    // The dump names realpath with the path exactly as passed.
    EXPECT_NE(Dump(rc).find("  API realpath('" + missing + "') failed.\n"), std::string::npos) << Dump(rc);
    EXPECT_EQ(Narrow(absolute), "kept");
}

} // namespace
