/*
 * Checks CIpcAddressBuilder against the login name of the real user, which the test takes from the
 * output of `id -un`. The cases that change user ids need root and are skipped without it. Each of
 * them runs in a forked child, so the test process keeps its own ids. InChild carries the child's
 * result back as text through a pipe. Narrow turns wide results into UTF-8 so that they can be
 * compared with std::string.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
#include "opl/encode/StrConv.h"

namespace {

using odng::ipc::CIpcAddressBuilder;

std::string Narrow(const opl::CStrW& text)
{
    opl::CStrA utf8;
    // A failed conversion fails the current test, but the text produced so far is still returned.
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(text, utf8).Succeeded());
    return utf8.Get();
}

std::string Narrow(const wchar_t* text)
{
    return Narrow(opl::CStrW(text));
}

// What `id -un` prints, without its line feed.
std::string IdUn()
{
    std::string name;
    // popen runs the command through the shell. If it cannot start, the empty name makes the first
    // test stop at its ASSERT_FALSE.
    FILE* pipe = popen("id -un", "r");
    if (pipe == nullptr) {
        return name;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        name += buffer;
    }
    pclose(pipe);
    // Removes the trailing line feed, and any carriage return, from the command's output.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    return name;
}

// Runs body in a child process and returns the text it wrote, or "<child failed>".
std::string InChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "<child failed>";
    }
    pid_t child = fork();
    if (child == 0) {
        // The child closes the read end it does not use. It then writes its whole text and leaves
        // with _exit, so no exit handlers copied from the test process run.
        close(fds[0]);
        std::string text = body();
        ssize_t written = write(fds[1], text.data(), text.size());
        // A short write ends the child with status 1, which the parent reports as "<child
        // failed>".
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // The parent closes the write end so that read sees end of file once the child exits. With the
    // end still open, the loop would block for ever.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that ended by a signal or with a non-zero status counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<child failed>";
    }
    return text;
}

TEST(IpcAddressBuilder, AddressOfTheCurrentUserPerEndpointWord)
{
    const std::string login = IdUn();
    ASSERT_FALSE(login.empty());
    const struct {
        const wchar_t* word;
        std::string expected;
    } cases[] = {
        {L"odagent", "localsocket:///tmp/." + login + ".odagent"},
        {L"odservice", "localsocket:///tmp/." + login + ".odservice"},
        {L"", "localsocket:///tmp/." + login + "."},
    };
    for (const auto& c : cases) {
        // The old value must be replaced on success.
        opl::CStrW address(L"old");
        opl::RetCodeFull rc = CIpcAddressBuilder::GetIpcAdressForUserSession(c.word, &address);
        ASSERT_TRUE(rc.Succeeded()) << Narrow(rc.Dump());
        EXPECT_EQ(Narrow(address), c.expected);
    }
}

TEST(IpcAddressBuilder, SocketPathIsTheBaseAndTheLoginName)
{
    opl::CStrW path;
    ASSERT_TRUE(CIpcAddressBuilder::GetLsockPath(&path).Succeeded());
    EXPECT_EQ(Narrow(path), "/tmp/." + IdUn());
}

// The real user id counts: a process that runs under another effective user id still
// gets the address of its real user.
TEST(IpcAddressBuilder, RealUserIdCountsNotTheEffectiveOne)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing the effective user id needs root";
    }
    // The expected address is also made in a child, from the real user id that getpwuid reports.
    const std::string expected = InChild([] {
        passwd* entry = getpwuid(getuid());
        return std::string("localsocket:///tmp/.") + (entry != nullptr ? entry->pw_name : "?") + ".odagent";
    });
    const std::string built = InChild([] {
        // seteuid changes only the effective id. The real id stays that of the test process, so
        // the address must still name that user.
        if (seteuid(65534) != 0) {
            return std::string("<seteuid failed>");
        }
        opl::CStrW address;
        opl::RetCodeFull rc = CIpcAddressBuilder::GetIpcAdressForUserSession(L"odagent", &address);
        return rc.Succeeded() ? Narrow(address) : Narrow(rc.Dump());
    });
    EXPECT_EQ(built, expected);
}

TEST(IpcAddressBuilder, UserWithoutLoginNameKeepsTheOldAddress)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing the real user id needs root";
    }
    uid_t unknown = 54321;
    // Searches upward from 54321 for a user id that has no passwd entry.
    while (getpwuid(unknown) != nullptr) {
        ++unknown;
    }
    const std::string outcome = InChild([unknown] {
        // As root, setuid changes the real id as well, so the login name lookup finds no entry.
        if (setuid(unknown) != 0) {
            return std::string("<setuid failed>");
        }
        opl::CStrW address(L"old");
        opl::RetCodeFull rc = CIpcAddressBuilder::GetIpcAdressForUserSession(L"odagent", &address);
        opl::CStrW path(L"old path");
        opl::RetCodeFull pathRc = CIpcAddressBuilder::GetLsockPath(&path);
        // Both codes, both outputs and the dump are joined with '|' into one string that passes
        // through the pipe.
        return std::to_string(rc.Num().Value()) + "|" + std::to_string(pathRc.Num().Value()) + "|" + Narrow(address) +
               "|" + Narrow(path) + "|" + Narrow(rc.Dump());
    });
    // Both calls fail with the same code 4097 and leave their outputs unchanged.
    EXPECT_EQ(outcome.rfind("4097|4097|old|old path|", 0), 0u) << outcome;
    EXPECT_NE(outcome.find("  Failed to get login name\n"), std::string::npos) << outcome;
    const size_t inner = outcome.find("Where: CIpcAddressBuilder::GetLsockPath");
    const size_t outer = outcome.find("Where: CIpcAddressBuilder::GetIpcAdressForUserSession");
    EXPECT_NE(inner, std::string::npos) << outcome;
    EXPECT_NE(outer, std::string::npos) << outcome;
    // The dump lists the frame of GetLsockPath before the frame of its caller.
    EXPECT_LT(inner, outer) << outcome;
}

} // namespace
