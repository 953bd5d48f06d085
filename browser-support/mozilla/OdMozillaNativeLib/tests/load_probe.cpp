// A caller of the library in a process of its own, as a browser is: loads it by path, answers
// each request given on the command line, counts threads and descriptors, closes it and checks
// that it stays loaded. Prints one line per step:
//     answer <response text>
//     threads <before> <right after the calls> <after at most 5 s>
//     fds <before> <after>
//     kept yes|no
// With "--cycles=N" before the requests it loads, calls and closes N times in a row instead,
// and prints per cycle "cycle <threads before the load> <threads right after the calls>".
// With "--close-while-forking" before the requests it loads, calls, and closes it while another
// thread forks, and exits with 0 when every fork and child did; then prints "kept yes|no".
// With "--exit-during-calls" before the requests it makes each call on a thread of its own and
// leaves through exit when its input ends, while the calls still run; prints nothing.

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "opl/testing/CloseWhileForking.h"
#include "opl/testing/Threads.h"

namespace {

int CountEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Through exit: the library, which stays loaded, releases its statics there, and the sanitizers
// check that road.
[[noreturn]] void Leave(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

} // namespace

using opl::testing::CountLiveThreads;
using PfnInvocation = void (*)(const char*, void**);
using PfnRelease = void (*)(void*);

// The library opened by path, with its two exports.
struct SLibrary {
    void* handle = nullptr;
    PfnInvocation invoke = nullptr;
    PfnRelease release = nullptr;

    // Prints the error line when it fails.
    bool Open(const char* path)
    {
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::printf("error %s\n", ::dlerror());
            return false;
        }
        invoke = reinterpret_cast<PfnInvocation>(::dlsym(handle, "OdmnlJsonRpcInvocation"));
        release = reinterpret_cast<PfnRelease>(::dlsym(handle, "OdmnlReleaseResponse"));
        if (invoke == nullptr || release == nullptr) {
            std::printf("error missing export\n");
            return false;
        }
        return true;
    }

    // Each request of argv from first on; with print, an "answer" line each.
    void Call(int first, int argc, char** argv, bool print) const
    {
        for (int i = first; i < argc; ++i) {
            void* response = nullptr;
            invoke(argv[i], &response);
            if (print)
                std::printf("answer %s\n", response != nullptr ? static_cast<const char*>(response) : "(null)");
            release(response);
        }
    }
};

// Load, the requests, close, as often as asked: a thread of the library still on its way out
// when the close comes would crash the process, were the library unloaded.
int Cycles(const char* path, int cycles, int first, int argc, char** argv)
{
    std::thread([] {}).join();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int threadsBefore = CountLiveThreads();
        SLibrary library;
        if (!library.Open(path))
            return 1;
        library.Call(first, argc, argv, false);
        std::printf("cycle %d %d\n", threadsBefore, CountLiveThreads());
        ::dlclose(library.handle);
    }
    return 0;
}

// Load, the requests, and the close while another thread forks.
int CloseWhileForking(const char* path, int first, int argc, char** argv)
{
    SLibrary library;
    if (!library.Open(path))
        return 1;
    library.Call(first, argc, argv, true);
    if (!opl::testing::CloseWhileForking(library.handle))
        return 1;
    std::printf("kept %s\n", ::dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr ? "yes" : "no");
    return 0;
}

// Each request on a thread of its own, and exit once the input ends, with the calls still
// running.
[[noreturn]] void ExitDuringCalls(const char* path, int first, int argc, char** argv)
{
    static SLibrary library;
    if (!library.Open(path))
        Leave(1);
    for (int i = first; i < argc; ++i) {
        std::thread([i, argv] {
            void* response = nullptr;
            library.invoke(argv[i], &response);
            library.release(response);
        }).detach();
    }
    while (std::getchar() != EOF) {
    }
    Leave(0);
}

int main(int argc, char** argv)
{
    if (argc < 2)
        Leave(2);
    if (argc > 2 && std::strncmp(argv[2], "--cycles=", 9) == 0)
        Leave(Cycles(argv[1], std::atoi(argv[2] + 9), 3, argc, argv));
    if (argc > 2 && std::strcmp(argv[2], "--close-while-forking") == 0)
        Leave(CloseWhileForking(argv[1], 3, argc, argv));
    if (argc > 2 && std::strcmp(argv[2], "--exit-during-calls") == 0)
        ExitDuringCalls(argv[1], 3, argc, argv);
    SLibrary library;
    if (!library.Open(argv[1]))
        Leave(1);

    // A first thread of our own, so that a sanitizer's helper thread, made with the first thread
    // of a process and never ended, is counted before the calls too.
    std::thread([] {}).join();
    const int threadsBefore = CountLiveThreads();
    const int fdsBefore = CountEntries("/proc/self/fd");
    library.Call(2, argc, argv, true);
    const int threadsRightAfter = CountLiveThreads();
    // Threads that signalled their end may still be on their way out; none may stay.
    int threadsSettled = threadsRightAfter;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadsSettled != threadsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        threadsSettled = CountLiveThreads();
    }
    std::printf("threads %d %d %d\n", threadsBefore, threadsRightAfter, threadsSettled);
    std::printf("fds %d %d\n", fdsBefore, CountEntries("/proc/self/fd"));

    const bool closed = ::dlclose(library.handle) == 0;
    const bool kept = ::dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr;
    std::printf("kept %s\n", closed && kept ? "yes" : "no");
    Leave(0);
}
