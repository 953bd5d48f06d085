#pragma once
// Support of the local-socket tests: private socket directories, resource counts of the
// process, a raw peer that answers the handshake as a test wants, and a child process under
// another user id.

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"
#include "opl/testing/Threads.h"
#include "opl/testing/Wait.h"
#include "opl/types/Str.h"

namespace sockettest {

inline std::string Narrow(const wchar_t* text)
{
    opl::CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(opl::CStrW(text), utf8).Succeeded());
    return utf8.IsEmpty() ? std::string() : std::string(utf8.Get(), utf8.Length());
}

inline std::string Narrow(const opl::CStrW& text)
{
    return text.IsEmpty() ? std::string() : Narrow(text.Get());
}

inline std::string DumpOf(const opl::RetCodeFull& rc)
{
    return Narrow(rc.Dump());
}

inline opl::CStrW Wide(const std::string& utf8)
{
    opl::CStrW wide;
    EXPECT_TRUE(opl::CStrConv::Utf8ToUtfW(opl::CStrA(utf8.c_str()), wide).Succeeded());
    return wide;
}

inline opl::CStrW Address(const std::string& path)
{
    return Wide("localsocket://" + path);
}

inline size_t CountEntries(const char* directory)
{
    size_t count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count;
}

// The descriptor of the directory walk itself is not counted: it is closed again.
inline size_t DescriptorCount()
{
    return CountEntries("/proc/self/fd") - 1;
}

// Waits, up to a generous limit, until condition holds; a result for the assertion.
inline bool Eventually(const std::function<bool()>& condition)
{
    return opl::testing::WaitUntil(condition, std::chrono::seconds(20));
}

// The live threads (opl::testing::CountLiveThreads) a test starts from. A thread of an earlier
// test that was left to end by itself may still be in its code for a moment, so wait (bounded)
// until the count is back at the lowest seen in this process before taking it.
inline int BaselineThreadCount()
{
    static int stLowest = opl::testing::CountLiveThreads();
    Eventually([] {
        return opl::testing::CountLiveThreads() <= stLowest;
    });
    const int now = opl::testing::CountLiveThreads();
    if (now < stLowest) {
        stLowest = now;
    }
    return now;
}

// A listening socket at path, made with the raw calls only (usable in a forked child).
inline int RawListen(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        return -1;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(descriptor, 4) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

inline int RawConnect(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        return -1;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The user id that the tests switch to as root.
inline constexpr uid_t kOtherUid = 65534;

// Runs body in a forked child under kOtherUid; the child's exit status is body's result.
// ready is a pipe end the child may write one byte to once it is set up.
inline pid_t ForkAsOtherUser(const std::function<int(int readyWrite)>& body, int* readyRead)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) {
            ::_exit(90);
        }
        ::_exit(body(ready[1]));
    }
    ::close(ready[1]);
    *readyRead = ready[0];
    return child;
}

inline int WaitForChild(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace sockettest
