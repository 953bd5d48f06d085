#pragma once

#include <pthread.h>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace opl::system::utils {

// Facts about the running system and its processes; stateless, callable from any thread.
class CPlatformSysInfo {
public:
    // One platform thread handle; 0 by default.
    class ThreadIdType {
    public:
        ThreadIdType() = default;
        explicit ThreadIdType(pthread_t tid) : m_Tid(tid) {}
        pthread_t GetPlfTid() const { return m_Tid; }

    private:
        pthread_t m_Tid = 0;
    };

    static int CurrentProcessId();
    static ThreadIdType CurrentThreadId();
    static bool IsThreadIdEqual(const ThreadIdType& a, const ThreadIdType& b);

    // Full path of the executable of a process; throws the conversion's failure for a path that
    // is not UTF-8.
    static RetCodeFull PidToProcessImageFullPath(const int& pid, CStrW& path);
    // The same reduced to the part after the last '/'.
    static RetCodeFull PidToProcessImageFileName(const int& pid, CStrW& name);
    // The same two as the bytes that the system gives (a name in the locale's charset), which
    // never throw.
    static RetCodeFull PidToProcessImageFullPath(const int& pid, CStrA& path);
    static RetCodeFull PidToProcessImageFileName(const int& pid, CStrA& name);
    // O_S_OK when the process exists, also when its executable cannot be read (another user's);
    // throws as PidToProcessImageFullPath does.
    static RetCodeFull IsProcessRunning(const int& pid);
    static RetCodeFull GetOsVersionInfo(class OsVersionInfo& info);
};

// Kernel release as up to four numbers (-1 when not set) and the kernel's version banner.
class OsVersionInfo {
public:
    long first = -1;
    long second = -1;
    long third = -1;
    long fourth = -1;
    CStrW text;

    // Fills the numbers from a dotted text such as "6.1.0-18-amd64" (6, 1, 0, 18).
    RetCodeFull StrA2Version(const CStrA& release);
    // "first.second[.third][.fourth]"; empty unless the first two are set.
    CStrA Version2StrA() const;
};

// Processor counts; 0 when the system cannot tell.
class CpuInfo {
public:
    static int GetProcessorCount();
    static int GetLogicalProcessorCount();
    static int GetPhysicalCoreCount();
};

} // namespace opl::system::utils
