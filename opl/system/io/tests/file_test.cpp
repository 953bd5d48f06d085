#include "opl/system/io/File.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/Fifo.h"
#include "opl/testing/HeldForkRegistration.h"
#include "opl/testing/Locks.h"
#include "opl/testing/Seccomp.h"
#include "opl/testing/TempDir.h"
#include "opl/testing/Wait.h"

namespace {

using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::system::io::CFile;
using opl::testing::CTempDir;
using opl::testing::Dump;
using opl::testing::Wide;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

unsigned Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs the check in a child without root's permission bypass; true when it answered true.
bool AsUnprivileged(const std::function<bool()>& check)
{
    if (::getuid() != 0) {
        return check();
    }
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { m_oldMask = ::umask(022); }
    void TearDown() override { ::umask(m_oldMask); }

    CTempDir m_dir;
    mode_t m_oldMask = 0;
};

// access, action, existing file?, expected code, file afterwards, readable, writable
struct OpenCase {
    long access;
    long action;
    bool exists;
    RetCodePi code;
    bool existsAfter;
    bool canRead;
    bool canWrite;
};

TEST_F(FileTest, OpenCodesGiveTheirFlags)
{
    const OpenCase cases[] = {
        {1, 1, true, O_S_OK, true, true, false},
        {1, 1, false, O_E_NOT_FOUND, false, false, false},
        {0, 0, false, O_E_NOT_FOUND, false, false, false}, // 0 reads and acts as 1
        {9, 9, false, O_E_NOT_FOUND, false, false, false}, // unknown codes too
        {2, 2, false, O_S_OK, true, false, true},
        {2, 1, false, O_E_NOT_FOUND, false, false, false},
        {3, 3, false, O_S_OK, true, true, true},
        {3, 3, true, O_S_OK, true, true, true},
        {4, 4, true, O_S_OK, true, true, true},
        {4, 4, false, O_S_OK, true, true, true},
    };
    int n = 0;
    for (const OpenCase& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        std::string path = m_dir.Path("open" + std::to_string(n++));
        if (c.exists) {
            WriteAll(path, "0123456789");
        }
        CFile file;
        RetCodeFull rc = file.Open(Wide(path), c.access, c.action, 1, 0600);
        EXPECT_EQ(rc.Num().Value(), c.code.Value()) << Dump(rc);
        EXPECT_EQ(file.IsOpen(), c.code == O_S_OK);
        EXPECT_EQ(std::filesystem::exists(path), c.existsAfter);
        if (!file.IsOpen()) {
            continue;
        }
        char byte = 0;
        size_t count = 0;
        EXPECT_EQ(file.BinaryRead(&byte, 1, &count).Succeeded(), c.canRead);
        EXPECT_EQ(file.BinaryWrite("x", 1, &count).Succeeded(), c.canWrite);
    }
}

TEST_F(FileTest, MissingFileNamesThePath)
{
    std::string path = m_dir.Path("missing");
    CFile file;
    RetCodeFull rc = file.Open(Wide(path), 1, 1, 1, 0600);
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_EQ(rc.SysNum(), ENOENT);
    std::string dump = Dump(rc);
    EXPECT_NE(dump.find("  file: " + path + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Where: CFile::OpenW"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Where: CFile::Open\n"), std::string::npos) << dump;
}

// A path of bytes shows its UTF-8 as characters, and each byte that is not UTF-8 as the
// character of its value.
TEST_F(FileTest, MissingPathOfBytesIsShownWithItsCharacters)
{
    const std::wstring folder(Wide(m_dir.Path("")).Get());
    struct Case {
        const char* name;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"J\xC3\xB6rg", L"J\u00F6rg"},
        {"J\xC3\xB6rg \xFF\xC3", L"J\u00F6rg \u00FF\u00C3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RetCodeFull rc = CFile::Delete(CStrA((m_dir.Path("") + c.name).c_str()));
        EXPECT_EQ(rc, O_E_NOT_FOUND);
        const std::wstring dump(rc.Dump());
        EXPECT_NE(dump.find(L"  file: " + folder + c.shown + L"\n"), std::wstring::npos) << Dump(rc);
    }
}

TEST_F(FileTest, OpenOfAnOpenHandleClosesTheOldOneAlsoOnFailure)
{
    std::string path = m_dir.Path("a");
    WriteAll(path, "abc");
    CFile file;
    ASSERT_TRUE(file.Open(Wide(path), 1, 1, 1, 0600).Succeeded());
    int oldFd = file.Detach();
    file.Attach(oldFd);
    EXPECT_EQ(file.Open(Wide(m_dir.Path("missing")), 1, 1, 1, 0600), O_E_NOT_FOUND);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(::fcntl(oldFd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileTest, CreatedFilesAndDirectoriesAreOwnerOnly)
{
    CFile file;
    ASSERT_TRUE(file.Open(Wide(m_dir.Path("f")), 3, 3, 1, 0600).Succeeded());
    EXPECT_EQ(Mode(m_dir.Path("f")), 0600u);
    ASSERT_TRUE(CFile::CreateDirectory(Wide(m_dir.Path("d"))).Succeeded());
    EXPECT_EQ(Mode(m_dir.Path("d")), 0700u);
    ASSERT_TRUE(CFile::CreateDirectoryRecursive(Wide(m_dir.Path("r/s/t/")), 1).Succeeded());
    for (const char* sub : {"r", "r/s", "r/s/t"}) {
        EXPECT_EQ(Mode(m_dir.Path(sub)), 0700u) << sub;
    }
}

TEST_F(FileTest, ExclusiveLockOfAnotherDescriptor)
{
    std::string path = m_dir.Path("locked");
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 3, 3, 0, 0600).Succeeded());

    CFile other;
    RetCodeFull rc = other.Open(Wide(path), 3, 3, 4, 0600);
    EXPECT_EQ(rc, O_E_SHARING_VIOLATION) << Dump(rc);
    EXPECT_EQ(rc.SysNum(), EWOULDBLOCK);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_NE(Dump(rc).find("file: " + path), std::string::npos);

    EXPECT_TRUE(other.Open(Wide(path), 1, 1, 1, 0600).Succeeded()) << "no share code takes no lock";
    ASSERT_TRUE(holder.Close().Succeeded());
    EXPECT_TRUE(other.Open(Wide(path), 3, 3, 4, 0600).Succeeded());
    EXPECT_TRUE(holder.Open(Wide(path), 1, 1, 1, 0600).Succeeded());
}

// Action 4 empties the file only once the open has the lock its share asks for, on both roads
// and for a read-only access too; a refused open leaves the file as it was.
TEST_F(FileTest, TruncatingOpenWaitsForTheLock)
{
    if (!opl::testing::CanSeeLockWaits()) {
        GTEST_SKIP() << "no /proc/locks here";
    }
    const std::string path = m_dir.Path("held");
    const std::string held(4096, 'h');
    const struct {
        bool placed;
        long access;
    } cases[] = {{false, 1}, {false, 3}, {true, 1}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.placed ? "placed" : "plain") + " open, access " + std::to_string(c.access));
        const auto open = [&](CFile& file, long share) {
            return c.placed ? file.OpenPlaced(Wide(path), c.access, 4, share, 0600)
                            : file.Open(Wide(path), c.access, 4, share, 0600);
        };
        WriteAll(path, held);
        CFile holder;
        ASSERT_TRUE(holder.Open(Wide(path), 3, 3, 0, 0600).Succeeded());
        CFile refused;
        RetCodeFull rc = open(refused, 4);
        EXPECT_EQ(rc, O_E_SHARING_VIOLATION) << Dump(rc);
        EXPECT_EQ(holder.GetSize(), 4096);

        CFile waiter;
        RetCodeFull waited;
        std::thread other([&] {
            waited = open(waiter, 0);
        });
        // Only a hang guard: the open joins the lock's queue at once.
        EXPECT_TRUE(opl::testing::WaitUntil(
            [&] {
                return opl::testing::FlockWaitOn(path);
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(holder.GetSize(), 4096) << "changed while the holder has the lock";
        ASSERT_TRUE(holder.Close().Succeeded());
        other.join();
        EXPECT_TRUE(waited.Succeeded()) << Dump(waited);
        EXPECT_EQ(waiter.GetSize(), 0);
        EXPECT_EQ(ReadAll(path), "");
    }

    // Emptying that this open may not do: the open fails, and the file stays whole. It fails as
    // O_TRUNC fails at the open, before the lock, and so not as refused while another holds it.
    WriteAll(path, held);
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    EXPECT_TRUE(AsUnprivileged([&] {
        CFile file;
        const RetCodeFull rc = file.Open(Wide(path), 1, 4, 0, 0600);
        return rc == O_E_ACCESS_DENIED && rc.SysNum() == EACCES && !file.IsOpen();
    }));
    EXPECT_EQ(ReadAll(path).size(), 4096u);
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 1, 1, 0, 0600).Succeeded());
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed open" : "plain open");
        EXPECT_TRUE(AsUnprivileged([&] {
            CFile file;
            const RetCodeFull rc =
                placed ? file.OpenPlaced(Wide(path), 1, 4, 4, 0600) : file.Open(Wide(path), 1, 4, 4, 0600);
            return rc == O_E_ACCESS_DENIED && rc.SysNum() == EACCES && !file.IsOpen();
        }));
    }
    EXPECT_EQ(ReadAll(path).size(), 4096u);
}

// An emptying that fails only once the lock is had: the file was empty at the open, which thus
// asked no right to write it, and the holder wrote it meanwhile. The open fails and says so, and
// the file keeps what the holder wrote.
TEST_F(FileTest, AnEmptyingRefusedOnceTheLockIsHadKeepsTheFile)
{
    if (::getuid() != 0 || !opl::testing::CanSeeLockWaits()) {
        GTEST_SKIP() << "needs root, to open as another user, and /proc/locks";
    }
    const std::string path = m_dir.Path("written meanwhile");
    WriteAll(path, "");
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 3, 1, 0, 0600).Succeeded());
    const pid_t child = ::fork();
    if (child == 0) {
        // The copy of the holder's descriptor would hold its lock here too.
        ::close(holder.Detach());
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::_Exit(2);
        }
        CFile file;
        const RetCodeFull rc = file.Open(Wide(path), 1, 4, 0, 0600);
        const bool said = Dump(rc).find("the file could not be emptied") != std::string::npos;
        std::_Exit(rc == O_E_ACCESS_DENIED && rc.SysNum() == EACCES && said && !file.IsOpen() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Only a hang guard: the open joins the lock's queue at once.
    EXPECT_TRUE(opl::testing::WaitUntil(
        [&] {
            return opl::testing::FlockWaitOn(path);
        },
        std::chrono::seconds(60)));
    const std::string written = "written while the other open waits";
    EXPECT_TRUE(holder.BinaryWrite(written.data(), written.size(), nullptr).Succeeded());
    ASSERT_TRUE(holder.Close().Succeeded());
    int hung = 0;
    EXPECT_TRUE(opl::testing::EndsWell(child, hung));
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(ReadAll(path), written);
}

// The lock waited for within a bound gives up while another holds it and the file does not
// change, and is had once it is let go. Each wait given up hands its place in the queue to the
// next wait of the file, so that waits on a stopped holder leave one waiting thread at most.
TEST_F(FileTest, ExclusiveLockWithinABound)
{
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    std::string path = m_dir.Path("locked");
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 3, 3, 0, 0600).Succeeded());
    CFile waiter;
    ASSERT_TRUE(waiter.Open(Wide(path), 3, 3, 3, 0600).Succeeded());
    EXPECT_EQ(waiter.LockExclusive(std::chrono::milliseconds(0)), EWOULDBLOCK);
    EXPECT_TRUE(waiter.IsOpen()) << "a bound of 0 only tries";
    long afterFirst = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waiter.IsOpen() || waiter.Open(Wide(path), 3, 3, 3, 0600).Succeeded());
        EXPECT_EQ(waiter.LockExclusive(std::chrono::milliseconds(30)), ETIMEDOUT);
        EXPECT_FALSE(waiter.IsOpen()) << "giving up closes the file";
        afterFirst = i == 0 ? threads() : afterFirst;
    }
    EXPECT_EQ(threads(), afterFirst) << "the waits did not take over the place in the queue";

    ASSERT_TRUE(holder.Close().Succeeded());
    ASSERT_TRUE(waiter.Open(Wide(path), 3, 3, 3, 0600).Succeeded());
    // Only a hang guard: the lock is free, and the queued wait has it or lets it go.
    EXPECT_EQ(waiter.LockExclusive(std::chrono::seconds(30)), 0);
    EXPECT_EQ(holder.Open(Wide(path), 3, 3, 4, 0600), O_E_SHARING_VIOLATION) << "the waiter holds it now";
    EXPECT_TRUE(waiter.Close().Succeeded());
    EXPECT_TRUE(holder.Open(Wide(path), 3, 3, 4, 0600).Succeeded()) << "the lock went with the waiter's close";
}

// The descriptors of this process open on the file at path.
int DescriptorsOn(const std::string& path)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error) == path;
    }
    return count;
}

// How many threads of this process wait in the system call of that number now.
int ThreadsInSystemCall(long number)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream call(task.path() / "syscall");
        long inCall = -1;
        count += (call >> inCall) && inCall == number;
    }
    return count;
}

// Forks count children one after another, each taking a lock of its own on the file at path at
// once, the first also passing firstCheck where given: how many hung, and how many failed.
struct CForkedLockers {
    int hung = 0;
    int failed = 0;
};

CForkedLockers ForkLockers(int count, const std::string& path, const std::function<bool()>& firstCheck = {})
{
    CForkedLockers forked;
    for (int f = 0; f < count && forked.hung == 0; ++f) {
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung();
            const bool checked = f != 0 || !firstCheck || firstCheck();
            CFile mine;
            const bool locked =
                mine.Open(Wide(path), 3, 3, 3, 0600).Succeeded() && mine.LockExclusive(std::chrono::seconds(1)) == 0;
            std::_Exit(checked && locked ? 0 : 1);
        }
        forked.failed += !opl::testing::EndsWell(child, forked.hung);
    }
    return forked;
}

// A child forked while threads of the parent wait for a lock has none of their waits: whenever
// it was forked, it takes a lock of its own at once, and it keeps no copy of the waits'
// descriptors, so that it never holds what one of them is given.
TEST_F(FileTest, AForkedChildHasNoneOfTheWaits)
{
    constexpr int kWaiters = 16;
    constexpr int kForks = 2000;
    const std::string path = m_dir.Path("held");
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 3, 3, 0, 0600).Succeeded());
    std::vector<int> results(kWaiters, -1);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            CFile waiter;
            if (waiter.Open(Wide(path), 3, 3, 3, 0600).Succeeded()) {
                results[i] = waiter.LockExclusive(std::chrono::minutes(5));
            }
        });
    }
    // Each waiter's file and the second descriptor of its wait, beside the holder's.
    ASSERT_TRUE(opl::testing::WaitUntil([&] {
        return DescriptorsOn(path) == 1 + 2 * kWaiters;
    }));
    // And the thread of each wait is in the queue, no longer allocating: a child of the address
    // sanitizer's allocator, forked while another thread allocates, may wait there for ever.
    ASSERT_TRUE(opl::testing::WaitUntil([&] {
        return ThreadsInSystemCall(SYS_flock) == kWaiters;
    }));
    const CForkedLockers forked = ForkLockers(kForks, m_dir.Path("own"), [&] {
        return DescriptorsOn(path) == 1 + kWaiters;
    });
    EXPECT_EQ(forked.hung, 0) << "a child hung at its lock";
    EXPECT_EQ(forked.failed, 0) << "a child kept the waits' descriptors, or did not get its lock";
    ASSERT_TRUE(holder.Close().Succeeded());
    for (std::thread& waiter : waiters) {
        waiter.join(); // each gets the lock in turn, and lets it go with its file
    }
    EXPECT_EQ(results, std::vector<int>(kWaiters, 0));
}

// A lock had through the queue hands the waiting descriptor over to the file: it stays one that
// a program started meanwhile does not get.
TEST_F(FileTest, ALockHadThroughTheQueueKeepsTheFileFromStartedPrograms)
{
    const std::string path = m_dir.Path("queued");
    CFile holder;
    ASSERT_TRUE(holder.Open(Wide(path), 3, 3, 0, 0600).Succeeded());
    CFile waiter; // opened close-on-exec, as a log file is
    ASSERT_TRUE(waiter.OpenPlaced(Wide(path), 3, 3, 3, 0600).Succeeded());
    int result = -1;
    std::thread waiting([&] {
        result = waiter.LockExclusive(std::chrono::minutes(5));
    });
    // The holder's file, the waiter's and the second descriptor of its wait.
    const bool queued = opl::testing::WaitUntil([&] {
        return DescriptorsOn(path) == 3;
    });
    ASSERT_TRUE(holder.Close().Succeeded());
    waiting.join();
    ASSERT_TRUE(queued);
    ASSERT_EQ(result, 0);
    const int flags = ::fcntl(waiter.Descriptor(), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

// The same in a process that has never had to wait: threads that get their locks at once still
// pass through the registry of waits, and a child forked meanwhile takes its own lock at once.
// Run in a fresh process, which no other test has made wait yet.
TEST_F(FileTest, AForkedChildOfAProcessThatNeverWaitedLocksAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = m_dir.Path();
    EXPECT_EXIT(
        {
            constexpr int kLockers = 8;
            constexpr int kForks = 2000;
            std::atomic<bool> stop{false};
            std::atomic<int> ready{0};
            std::vector<std::thread> lockers;
            for (int i = 0; i < kLockers; ++i) {
                lockers.emplace_back([&, i] {
                    CFile file;
                    const bool opened =
                        file.Open(Wide(dir + "/locker " + std::to_string(i)), 3, 3, 3, 0600).Succeeded();
                    ready.fetch_add(1);
                    if (!opened) {
                        return;
                    }
                    while (!stop.load() && file.LockExclusive(std::chrono::seconds(1)) == 0) {
                        (void)file.Unlock();
                    }
                });
            }
            // The forks begin once the lockers have made their files and names: a child of the
            // address sanitizer's allocator, forked while another thread allocates, may wait
            // for ever at its own first allocation. Their locks have all begun to come and go.
            (void)opl::testing::WaitUntil([&] {
                return ready.load() == kLockers;
            });
            const CForkedLockers forked = ForkLockers(kForks, dir + "/child");
            stop = true;
            for (std::thread& locker : lockers) {
                locker.join();
            }
            std::_Exit(forked.hung == 0 && forked.failed == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child forked while another thread of a fresh process takes its first lock takes its own at
// once: nothing that a lock needs is made at that first lock, where the child could find it half
// made. The thread is held inside any registration of fork handlers that its lock would make.
TEST_F(FileTest, AForkedChildLocksWhileAnotherThreadTakesItsFirstLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = m_dir.Path();
    EXPECT_EXIT(
        {
            opl::testing::CHeldForkRegistration held;
            std::atomic<bool> locked{false};
            std::thread first([&] {
                CFile file;
                if (file.Open(Wide(dir + "/first"), 3, 3, 3, 0600).Succeeded()) {
                    (void)file.LockExclusive(std::chrono::seconds(1));
                }
                locked = true;
            });
            (void)opl::testing::WaitUntil([&] {
                return held.Holding() || locked.load();
            });
            if (!held.Holding()) {
                first.join(); // not forked while it allocates, as above
            }
            const CForkedLockers forked = ForkLockers(1, dir + "/child");
            held.Release();
            if (first.joinable()) {
                first.join();
            }
            std::_Exit(forked.hung == 0 && forked.failed == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// One errno per row, each provoked for real.
TEST_F(FileTest, SystemErrorsTranslatePerOperation)
{
    std::string dir = m_dir.Path("d");
    ASSERT_TRUE(CFile::CreateDirectory(Wide(dir)).Succeeded());
    WriteAll(m_dir.Path("file"), "x");
    const std::string tooLong = m_dir.Path(std::string(300, 'n'));

    struct Row {
        const char* what;
        std::function<RetCodeFull()> run;
        int sysErr;
        RetCodePi code;
    };
    const Row rows[] = {
        {"mkdir existing",
         [&] {
             return CFile::CreateDirectory(Wide(dir));
         },
         EEXIST, O_E_NAME_EXISTS},
        {"mkdir below missing",
         [&] {
             return CFile::CreateDirectory(Wide(m_dir.Path("no/x")));
         },
         ENOENT, O_E_NOT_FOUND},
        {"mkdir too long",
         [&] {
             return CFile::CreateDirectory(Wide(tooLong));
         },
         ENAMETOOLONG, O_E_FAILURE},
        {"rmdir missing",
         [&] {
             return CFile::RemoveDirectory(Wide(m_dir.Path("none")));
         },
         ENOENT, O_E_NOT_FOUND},
        {"rmdir of a file",
         [&] {
             return CFile::RemoveDirectory(Wide(m_dir.Path("file")));
         },
         ENOTDIR, O_E_FAILURE},
        {"delete missing",
         [&] {
             return CFile::Delete(Wide(m_dir.Path("none")));
         },
         ENOENT, O_E_NOT_FOUND},
        {"move missing",
         [&] {
             return CFile::Move(Wide(m_dir.Path("none")), Wide(m_dir.Path("to")), 1);
         },
         ENOENT, O_E_NOT_FOUND},
        {"open too long",
         [&] {
             CFile f;
             return f.Open(Wide(tooLong), 3, 3, 1, 0600);
         },
         ENAMETOOLONG, O_E_INVALID_NAME},
        {"open a directory for writing",
         [&] {
             CFile f;
             return f.Open(Wide(dir), 2, 1, 1, 0600);
         },
         EISDIR, O_E_FAILURE},
        {"write to /dev/full",
         [&] {
             CFile f;
             f.Open(Wide("/dev/full"), 2, 1, 1, 0600);
             return f.BinaryWrite("x", 1, nullptr);
         },
         ENOSPC, O_E_DISK_FULL},
        {"write on a closed handle",
         [&] {
             CFile f;
             return f.BinaryWrite("x", 1, nullptr);
         },
         EBADF, O_E_ACCESS_DENIED},
        {"read of a write-only handle",
         [&] {
             CFile f;
             f.Open(Wide(m_dir.Path("file")), 2, 1, 1, 0600);
             char b;
             return f.BinaryRead(&b, 1, nullptr);
         },
         EBADF, O_E_ACCESS_DENIED},
        {"file time of a closed handle",
         [&] {
             CFile f;
             return f.GetFileTime(nullptr, nullptr, nullptr);
         },
         EBADF, O_E_NOT_OPEN},
    };
    for (const Row& row : rows) {
        RetCodeFull rc = row.run();
        EXPECT_EQ(rc.Num().Value(), row.code.Value()) << row.what << "\n" << Dump(rc);
        EXPECT_EQ(rc.SysNum(), row.sysErr) << row.what;
    }
}

TEST_F(FileTest, AccessDeniedWithoutPermission)
{
    std::string dir = m_dir.Path("closed");
    ASSERT_TRUE(CFile::CreateDirectory(Wide(dir)).Succeeded());
    WriteAll(dir + "/f", "x");
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(dir.c_str(), 0555);
    auto denied = [](const RetCodeFull& rc) {
        return rc == O_E_ACCESS_DENIED && rc.SysNum() == EACCES;
    };
    EXPECT_TRUE(AsUnprivileged([&] {
        CFile f;
        return denied(f.Open(Wide(dir + "/new"), 3, 3, 1, 0600));
    }));
    EXPECT_TRUE(AsUnprivileged([&] {
        return denied(CFile::CreateDirectory(Wide(dir + "/sub")));
    }));
    EXPECT_TRUE(AsUnprivileged([&] {
        return denied(CFile::Delete(Wide(dir + "/f")));
    }));
    EXPECT_TRUE(AsUnprivileged([&] {
        return denied(CFile::Move(Wide(dir + "/f"), Wide(dir + "/g"), 1));
    }));
    ASSERT_TRUE(CFile::CreateDirectory(Wide(dir + "-x")).Succeeded());
    ::chmod(dir.c_str(), 0755);
    ASSERT_TRUE(CFile::CreateDirectory(Wide(dir + "/empty")).Succeeded());
    ::chmod(dir.c_str(), 0555);
    EXPECT_TRUE(AsUnprivileged([&] {
        return denied(CFile::RemoveDirectory(Wide(dir + "/empty")));
    }));
    // stat needs search permission on the parent, and a failed stat is simply "no".
    ::chmod(dir.c_str(), 0);
    EXPECT_TRUE(AsUnprivileged([&] {
        return CFile::ExistsW(Wide(dir + "/f")) == O_S_FALSE;
    }));
    ::chmod(dir.c_str(), 0755);
}

// Placed files: only a regular file opens, a FIFO without a writer is refused at once, and the
// descriptor kept blocks again and is not inherited.
TEST_F(FileTest, OpenPlacedTakesOnlyRegularFiles)
{
    WriteAll(m_dir.Path("regular"), "abc");
    ASSERT_TRUE(opl::testing::MakeFifo(m_dir.Path("fifo")));
    ASSERT_TRUE(CFile::CreateDirectory(Wide(m_dir.Path("dir"))).Succeeded());
    const struct {
        const char* name;
        long access;
        RetCodePi code;
    } cases[] = {
        {"regular", 1, O_S_OK},         {"regular", 3, O_S_OK},        {"fifo", 1, O_E_ACCESS_DENIED},
        {"fifo", 3, O_E_ACCESS_DENIED}, {"dir", 1, O_E_ACCESS_DENIED}, {"dir", 3, O_E_ACCESS_DENIED},
        {"missing", 1, O_E_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir.Path(c.name);
        SCOPED_TRACE(std::string(c.name) + " access " + std::to_string(c.access));
        CFile file;
        RetCodeFull rc;
        ASSERT_TRUE(opl::testing::ReturnsWithoutAWriter({m_dir.Path("fifo")}, [&] {
            rc = file.OpenPlaced(Wide(path), c.access, 0);
        }));
        EXPECT_EQ(rc.Num().Value(), c.code.Value()) << Dump(rc);
        EXPECT_EQ(Dump(rc).find("not a regular file") != std::string::npos, c.code == O_E_ACCESS_DENIED) << Dump(rc);
        if (!file.IsOpen()) {
            continue;
        }
        const int fd = file.Detach();
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        file.Attach(fd);
        char bytes[4] = {};
        size_t count = 0;
        EXPECT_TRUE(file.BinaryRead(bytes, sizeof bytes, &count).Succeeded());
        EXPECT_EQ(std::string(bytes, count), "abc");
    }
    CStrW cut = Wide(m_dir.Path("regular"));
    cut.Append(L'\0');
    cut.Append(CStrW(L".other"));
    CFile file;
    EXPECT_EQ(file.OpenPlaced(cut, 1, 1), O_E_INVALID_NAME) << "a NUL is refused, not cut";
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(cut, 1, 1, 0, 0600), O_E_INVALID_NAME) << "a NUL is refused, not cut";
    EXPECT_FALSE(file.IsOpen());
    CStrW created = Wide(m_dir.Path("new"));
    created.Append(L'\0');
    created.Append(CStrW(L"x"));
    EXPECT_EQ(file.OpenW(created, 2, 2, 0, 0600), O_E_INVALID_NAME);
    EXPECT_EQ(CFile::ExistsW(Wide(m_dir.Path("new"))), O_S_FALSE) << "nothing is created at the cut path";
}

// With an action code the placed open creates a missing file with the mode, and still takes
// nothing but a regular file.
TEST_F(FileTest, OpenPlacedCreatesOnlyWhereAsked)
{
    ASSERT_TRUE(opl::testing::MakeFifo(m_dir.Path("fifo")));
    const std::string created = m_dir.Path("created");
    CFile file;
    EXPECT_EQ(file.OpenPlaced(Wide(created), 3, 1, 3, 0600), O_E_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(created));
    ASSERT_TRUE(file.OpenPlaced(Wide(created), 4, 3, 3, 0600).Succeeded());
    EXPECT_EQ(Mode(created), 0600u);
    ASSERT_TRUE(file.Write(CStrA("appended").GetBlob()).Succeeded());
    ASSERT_TRUE(file.OpenPlaced(Wide(created), 4, 3, 3, 0600).Succeeded()) << "an existing file opens too";
    ASSERT_TRUE(file.Write(CStrA(" twice").GetBlob()).Succeeded());
    file.Close();
    EXPECT_EQ(ReadAll(created), "appended twice");
    RetCodeFull rc;
    ASSERT_TRUE(opl::testing::ReturnsWithoutAWriter({m_dir.Path("fifo")}, [&] {
        rc = file.OpenPlaced(Wide(m_dir.Path("fifo")), 3, 3, 3, 0600);
    }));
    EXPECT_EQ(rc, O_E_ACCESS_DENIED) << Dump(rc);
    EXPECT_NE(Dump(rc).find("not a regular file"), std::string::npos) << Dump(rc);
    EXPECT_FALSE(file.IsOpen());
}

// A placed name that leads to a terminal is refused as any device is, and its open does not make
// the terminal ours: a session leader without a controlling terminal (as a daemon is) would get
// it from an open without O_NOCTTY, and keep it after the close.
TEST_F(FileTest, APlacedTerminalIsRefusedWithoutBecomingTheControllingTerminal)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    }
    const std::string link = m_dir.Path("terminal.log");
    ASSERT_EQ(::symlink(::ptsname(master), link.c_str()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setsid() < 0) {
            ::_exit(3);
        }
        CFile file;
        RetCodeFull rc = file.OpenPlaced(Wide(link), 3, 0);
        if (rc != O_E_ACCESS_DENIED || Dump(rc).find("not a regular file") == std::string::npos) {
            ::_exit(1);
        }
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::_exit(tty < 0 && errno == ENXIO ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 1) << "the terminal was not refused as \"not a regular file\"";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the refused terminal became the controlling terminal";
    EXPECT_NE(WEXITSTATUS(status), 3) << "setsid failed";
}

// What a directory holds, below it too: each name with its file's content, or "<dir>".
std::map<std::string, std::string> Listing(const std::string& dir)
{
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().string().substr(dir.size());
        all[name] = entry.is_directory() ? "<dir>" : ReadAll(entry.path().string());
    }
    return all;
}

// The system would take a path only up to its NUL and act on another file: every operation on
// paths refuses one, and nothing changes at the path before the NUL.
TEST_F(FileTest, APathHoldingANulIsRefusedByEveryOperation)
{
    const std::string dir = m_dir.Path("dir");
    auto withNul = [&](const std::string& name) {
        return Wide(dir + "/" + name + std::string("\0b", 2));
    };
    const struct {
        const char* what;
        std::function<RetCodeFull()> run;
    } rows[] = {
        {"create directory",
         [&] {
             return CFile::CreateDirectory(withNul("new"));
         }},
        {"create directories",
         [&] {
             return CFile::CreateDirectoryRecursive(withNul("n/new"), 0);
         }},
        {"remove directory",
         [&] {
             return CFile::RemoveDirectory(withNul("d"));
         }},
        {"delete",
         [&] {
             return CFile::Delete(withNul("a"));
         }},
        {"exists",
         [&] {
             return CFile::ExistsW(withNul("a"));
         }},
        {"move from",
         [&] {
             return CFile::Move(withNul("a"), Wide(dir + "/moved"), 1);
         }},
        {"move to",
         [&] {
             return CFile::Move(Wide(dir + "/a"), withNul("new"), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/d");
        WriteAll(dir + "/a", "kept");
        const auto before = Listing(dir);
        const RetCodeFull rc = row.run();
        EXPECT_EQ(rc.Num().Value(), O_E_INVALID_NAME.Value()) << Dump(rc);
        EXPECT_NE(Dump(rc).find("the path holds a NUL"), std::string::npos) << Dump(rc);
        EXPECT_EQ(Listing(dir), before);
    }
}

TEST_F(FileTest, ReadsReportEndOfFileAndNullBuffers)
{
    std::string path = m_dir.Path("r");
    WriteAll(path, "hello");
    CFile file(Wide(path), 1, 1, 1);
    ASSERT_TRUE(file.IsOpen());

    size_t count = 77;
    EXPECT_EQ(file.BinaryRead(nullptr, 4, &count), O_E_INVALID_PARAMETER);
    EXPECT_EQ(file.BinaryWrite(nullptr, 4, &count), O_E_INVALID_PARAMETER);
    EXPECT_EQ(count, 77u);

    CStrA blob;
    blob.Set("XY");
    EXPECT_EQ(file.Read(blob.GetBlob(), 2, 100), O_S_OK);
    EXPECT_EQ(std::string(blob.Get(), blob.Length()), "XYhello");
    EXPECT_EQ(file.Read(blob.GetBlob(), 2, 100), O_S_EOF);
    EXPECT_EQ(blob.Length(), 2u) << "an empty read leaves the data at the offset";
    EXPECT_EQ(file.BinaryRead(&count, 1, &count), O_S_EOF);
    EXPECT_EQ(count, 0u);
}

TEST_F(FileTest, ClosedHandleOperations)
{
    CFile file;
    EXPECT_EQ(file.Seek(5, opl::SeekBegin), O_S_OK);
    EXPECT_EQ(file.GetPos(), -1);
    EXPECT_EQ(file.GetSize(), -1);
    EXPECT_EQ(file.Close(), O_E_NOT_OPEN);
    EXPECT_EQ(file.Truncate(), O_E_NOT_OPEN);
    char byte;
    EXPECT_EQ(file.BinaryRead(&byte, 1, nullptr), O_E_NOT_OPEN);
}

TEST_F(FileTest, SeekPositionSizeAndTruncate)
{
    std::string path = m_dir.Path("t");
    WriteAll(path, std::string(100, 'z'));
    CFile file(Wide(path), 3, 1, 1);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 100);
    ASSERT_TRUE(file.Seek(-10, opl::SeekEnd).Succeeded());
    EXPECT_EQ(file.GetPos(), 90);
    ASSERT_TRUE(file.Seek(-80, opl::SeekCurrent).Succeeded());
    EXPECT_EQ(file.GetPos(), 10);
    ASSERT_TRUE(file.Truncate().Succeeded());
    EXPECT_EQ(file.GetSize(), 10);
    ASSERT_TRUE(file.Seek(3, static_cast<opl::ESeekOrigin>(7)).Succeeded());
    EXPECT_EQ(file.GetPos(), 3) << "an unknown origin counts from the beginning";
    RetCodeFull rc = file.Seek(-1, opl::SeekBegin);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), EINVAL);
}

TEST_F(FileTest, AttachAndDetach)
{
    std::string path = m_dir.Path("ad");
    WriteAll(path, "x");
    int fd = ::open(path.c_str(), O_RDONLY);
    {
        CFile file;
        file.Attach(fd);
        file.Attach(fd);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "attaching the held descriptor keeps it open";
        EXPECT_EQ(file.Detach(), fd);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "a detached descriptor stays open";
    ::close(fd);
}

TEST_F(FileTest, FileTimesOfTheOpenFile)
{
    std::string path = m_dir.Path("times");
    WriteAll(path, "x");
    struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    CFile file(Wide(path), 1, 1, 1);
    opl::types::CTime changed(-5), modified(-5), accessed(-5);
    ASSERT_TRUE(file.GetFileTime(&changed, &modified, &accessed).Succeeded());
    EXPECT_EQ(accessed.GetTime(), 1000);
    EXPECT_EQ(modified.GetTime(), 2000);
    EXPECT_GT(changed.GetTime(), 2000);
    EXPECT_TRUE(file.GetFileTime(nullptr, nullptr, nullptr).Succeeded());
}

TEST_F(FileTest, WriteNeverReportsAShortWriteAsSuccess)
{
    std::string path = m_dir.Path("limited");
    CFile file(Wide(path), 2, 2, 1);
    ASSERT_TRUE(file.IsOpen());
    CStrA data;
    data.Set(std::string(3000, 'q').c_str());

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 1000;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    RetCodeFull rc = file.Write(data.GetBlob());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(rc.Failed()) << "the first write stored 1000 bytes, the rest could not go";
    EXPECT_EQ(rc.SysNum(), EFBIG);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);

    ASSERT_TRUE(file.Write(data.GetBlob()).Succeeded());
    EXPECT_EQ(std::filesystem::file_size(path), 4000u);
}

TEST_F(FileTest, WriteOfAnEmptyBlobIsFine)
{
    CFile file(Wide(m_dir.Path("empty")), 2, 2, 1);
    CStrA empty;
    EXPECT_EQ(file.Write(empty.GetBlob()), O_S_OK);
}

TEST_F(FileTest, ExistsAnswersOkOrFalse)
{
    WriteAll(m_dir.Path("e"), "x");
    EXPECT_EQ(CFile::Exists(Wide(m_dir.Path("e"))), O_S_OK);
    EXPECT_EQ(CFile::ExistsW(Wide(m_dir.Path("e"))), O_S_OK);
    EXPECT_EQ(CFile::Exists(Wide(m_dir.Path("none"))), O_S_FALSE);
    EXPECT_FALSE(CFile::Exists(Wide(m_dir.Path("none"))).HasInfoObject());
}

TEST_F(FileTest, MoveWithoutOverwriteLeavesBothFiles)
{
    std::string from = m_dir.Path("from"), to = m_dir.Path("to");
    WriteAll(from, "new");
    WriteAll(to, "old");
    EXPECT_EQ(CFile::Move(Wide(from), Wide(to), 0), O_E_NAME_EXISTS);
    EXPECT_EQ(ReadAll(from), "new");
    EXPECT_EQ(ReadAll(to), "old");

    EXPECT_EQ(CFile::Move(Wide(from), Wide(to), 1), O_S_OK);
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(ReadAll(to), "new");

    EXPECT_EQ(CFile::Move(Wide(to), Wide(from), 0), O_S_OK);
    EXPECT_EQ(ReadAll(from), "new");
}

// A link at the name, whether it leads anywhere or not, is taken as much as a file: it is neither
// replaced nor followed, also where the file system lacks the flag that refuses the name.
TEST_F(FileTest, MoveWithoutOverwriteNeverReplacesALink)
{
    const std::string from = m_dir.Path("from"), victim = m_dir.Path("victim");
    WriteAll(from, "new");
    WriteAll(victim, "old");
    for (bool lacksTheFlag : {false, true}) {
        for (const std::string& target : {victim, m_dir.Path("nowhere")}) {
            SCOPED_TRACE(std::string(lacksTheFlag ? "without the flag, " : "") + "a link to " + target);
            const std::string to = m_dir.Path("link");
            ASSERT_EQ(::symlink(target.c_str(), to.c_str()), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                // renameat2 fails as on a file system without RENAME_NOREPLACE.
                if (lacksTheFlag && !opl::testing::RefuseSystemCalls({{__NR_renameat2, EINVAL}})) {
                    std::_Exit(3);
                }
                std::_Exit(CFile::Move(Wide(from), Wide(to), 0) == O_E_NAME_EXISTS ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
                GTEST_SKIP() << "no seccomp filter here";
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::error_code error;
            EXPECT_TRUE(std::filesystem::is_symlink(to, error));
            EXPECT_EQ(ReadAll(from), "new");
            EXPECT_EQ(ReadAll(victim), "old");
            EXPECT_FALSE(std::filesystem::exists(m_dir.Path("nowhere")));
            std::filesystem::remove(to);
        }
    }
}

TEST_F(FileTest, MoveAcrossFileSystemsIsNotSupported)
{
    struct stat here {
    }, there{};
    ASSERT_EQ(::stat(m_dir.Path().c_str(), &here), 0);
    if (::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string from = m_dir.Path("cross");
    WriteAll(from, "x");
    std::string to = "/dev/shm/opl-io-cross-" + std::to_string(::getpid());
    for (int overwrite : {0, 1}) {
        RetCodeFull rc = CFile::Move(Wide(from), Wide(to), overwrite);
        EXPECT_EQ(rc, O_E_NOT_SUPPORTED) << Dump(rc);
        EXPECT_EQ(rc.SysNum(), EXDEV);
    }
    ::unlink(to.c_str());
}

TEST_F(FileTest, DeleteRemovesFilesAndEmptyDirectories)
{
    WriteAll(m_dir.Path("f"), "x");
    ASSERT_TRUE(CFile::CreateDirectory(Wide(m_dir.Path("d"))).Succeeded());
    EXPECT_EQ(CFile::Delete(Wide(m_dir.Path("f"))), O_S_OK);
    EXPECT_EQ(CFile::Delete(Wide(m_dir.Path("d"))), O_S_OK);
    RetCodeFull rc = CFile::Delete(Wide(m_dir.Path("f")));
    EXPECT_NE(Dump(rc).find("  file: " + m_dir.Path("f") + "\n"), std::string::npos);
    rc = CFile::RemoveDirectory(Wide(m_dir.Path("d")));
    EXPECT_NE(Dump(rc).find("  path: " + m_dir.Path("d") + "\n"), std::string::npos);
}

TEST_F(FileTest, CreateDirectoryRecursive)
{
    struct Case {
        std::string path;
        RetCodePi code;
    };
    const Case cases[] = {
        {"", O_E_INVALID_PARAMETER},     {"/", O_E_INVALID_PARAMETER},   {"///", O_E_INVALID_PARAMETER},
        {m_dir.Path(), O_E_NAME_EXISTS}, {m_dir.Path("a/b/c/"), O_S_OK}, {m_dir.Path("a/b/c"), O_E_NAME_EXISTS},
        {m_dir.Path("a//x"), O_S_OK},
    };
    for (const Case& c : cases) {
        RetCodeFull rc = CFile::CreateDirectoryRecursive(Wide(c.path), 1);
        EXPECT_EQ(rc.Num().Value(), c.code.Value()) << "'" << c.path << "'\n" << Dump(rc);
        if (c.code == O_E_INVALID_PARAMETER) {
            EXPECT_NE(Dump(rc).find("  path is empty\n"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path("a/x")));
}

TEST_F(FileTest, CreateDirectoryRecursiveRollsBackWhatItMade)
{
    // a and a/b are made; the next component is too long, so both go again.
    std::string path = m_dir.Path("a/b/" + std::string(300, 'n') + "/c");
    RetCodeFull rc = CFile::CreateDirectoryRecursive(Wide(path), 1);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), ENAMETOOLONG);
    std::string dump = Dump(rc);
    EXPECT_NE(dump.find("  rollback\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("rollback failed"), std::string::npos) << dump;
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("a")));

    // Without rollback what was made stays.
    rc = CFile::CreateDirectoryRecursive(Wide(path), 0);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path("a/b")));
}

} // namespace
