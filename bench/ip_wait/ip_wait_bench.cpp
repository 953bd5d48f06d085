// How long after an IP-address change waitForIpAddressChangeN of libclient.utils.hostkit
// returns, beside a thread that reads the same change from a bare rtnetlink socket, in one run.
// Both wait for the same change, made in a private network namespace by `ip addr add`; the time
// runs from just before that command starts.

#include <dlfcn.h>
#include <jni.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/PrivateNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;
using WaitNative = jboolean (*)(JNIEnv*, jclass, jint);

bool AddAddress(const char* ip, int n)
{
    return platform::testsupport::AddLoopbackAddress(ip, "10.79." + std::to_string(n / 250) + "." +
                                                             std::to_string(n % 250 + 1) + "/32");
}

int OpenAddressSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void Print(const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %8.1f us   p90 %8.1f us   min %8.1f us   (%zu changes)\n", name,
                values[values.size() / 2], values[values.size() * 9 / 10], values.front(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const char* ip = platform::testsupport::IpTool();
    // Only a process without threads may enter a namespace, so this comes before the JVM.
    if (ip == nullptr || !platform::testsupport::EnterPrivateNetwork()) {
        std::printf("skipped: %s\n", ip == nullptr ? "no ip tool" : "no private network namespace can be made here");
        return 0;
    }

    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}, {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_6, 2, options, JNI_TRUE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::printf("no JVM\n");
        return 1;
    }
    void* library = ::dlopen(HOSTKIT_LIBRARY, RTLD_NOW);
    auto wait = library ? reinterpret_cast<WaitNative>(
                              ::dlsym(library, "Java_com_olvane_client_utils_net_NetUtils_waitForIpAddressChangeN"))
                        : nullptr;
    if (wait == nullptr) {
        std::printf("cannot load %s: %s\n", HOSTKIT_LIBRARY, ::dlerror());
        return 1;
    }
    wait(env, nullptr, 0); // starts the library's monitor

    std::vector<double> native;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        const int fd = OpenAddressSocket();
        Clock::time_point nativeDone{};
        Clock::time_point bareDone{};
        bool released = false;
        std::thread waiter([&] {
            JNIEnv* threadEnv = nullptr;
            vm->AttachCurrentThread(reinterpret_cast<void**>(&threadEnv), nullptr);
            released = wait(threadEnv, nullptr, 10000) == JNI_TRUE;
            nativeDone = Clock::now();
            vm->DetachCurrentThread();
        });
        std::thread reader([&] {
            char buffer[8192];
            if (::recv(fd, buffer, sizeof buffer, 0) > 0)
                bareDone = Clock::now();
        });
        // Time for both to block; a wait that starts late misses the change and shows as a miss.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const Clock::time_point start = Clock::now();
        if (!AddAddress(ip, round)) {
            std::printf("ip addr add failed\n");
            return 1;
        }
        waiter.join();
        reader.join();
        ::close(fd);
        if (!released || bareDone == Clock::time_point{})
            continue;
        native.push_back(Micros(nativeDone - start));
        bare.push_back(Micros(bareDone - start));
    }
    if (native.empty()) {
        std::printf("no change was seen\n");
        return 1;
    }
    std::printf("Wake-up after `ip addr add` in a private network namespace:\n");
    Print("waitForIpAddressChangeN", native);
    Print("bare rtnetlink recv (baseline)", bare);
    return 0;
}
