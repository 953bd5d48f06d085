// A host of I18n.so in a process of its own: loads it by path, takes a translator and ends, in
// the way that its second argument names, while four of its threads translate through both
// faces. Exits with 0 when the process ended that way; with 4 when a thread got a wrong text.
//
//   exit_probe <I18n.so> exit|return|exit-on-thread|sigterm <language folder>
//
// The folder holds the eight files of one load (see TestFiles.h), the master file with
// "btnClose=Zu" and "locked=Gesperrt von {0}".

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "I18n/src/I18n.h"
#include "I18n/src/tests/OpenInitializer.h"
#include "opl/encode/StrConv.h"
#include "opl/encode/linux/CFStringConv.h"

#if defined(__SANITIZE_THREAD__)
// The exit in the signal handler is the host's own choice, and what the run tests: its exit
// handlers free memory there. The threads go on translating for a while after the exit
// handlers, not for the default second.
extern "C" const char* __tsan_default_options()
{
    return "report_signal_unsafe=0:atexit_sleep_ms=100";
}
#endif

namespace {

constexpr int kThreads = 4;

std::atomic<int> g_started{0};

opl::CStrW Path(const std::string& utf8)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(opl::CStrA(utf8.data(), utf8.size()), wide).ThrowIfFailed();
    return wide;
}

bool Is(const opl::CStrW& text, const wchar_t* expected)
{
    return std::wcscmp(text.Get(), expected) == 0;
}

// Translates and prints until the process ends; a wrong text ends it at once with 4.
void Translating(I18n::FI18nMac* translator)
{
    for (bool first = true;; first = false) {
        opl::CStrW text(L"_btnClose_Close");
        opl::CStrW printed;
        bool right = translator->Translate(text, I18n::TranslateActionTranslate).Succeeded() && Is(text, L"Zu");
        right = right && translator->Print(printed, L"_locked_Locked by %ls", L"jo").Succeeded() &&
                Is(printed, L"Gesperrt von jo");
        CFStringRef mac = CFStringCreateWithCString(kCFAllocatorDefault, "_btnClose_Close", kCFStringEncodingUTF8);
        opl::CStrW back;
        right = right && translator->Translate(&mac, I18n::TranslateActionTranslate) == 0 &&
                opl::CCFStringConv::CFString2CStrW(mac, back).Succeeded() && Is(back, L"Zu");
        CFRelease(mac);
        // A failure of the CoreFoundation face is logged.
        CFStringRef none = nullptr;
        right = right && translator->Print(&none, L"%q") == -1 && none == nullptr;
        if (!right)
            std::_Exit(4);
        if (first)
            ++g_started;
    }
}

void ExitOnSignal(int /*signal*/)
{
    std::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string way = argv[2];
    const std::string dir = argv[3];
    void* library = nullptr;
    I18n::FI18nInitializer* initializer = i18n_test::OpenInitializer(argv[1], RTLD_LAZY | RTLD_NODELETE, library);
    if (initializer == nullptr)
        return 1;
    I18n::CI18nInitArgs args;
    args.instanceId = 1;
    args.masterLangFile = Path(dir + "/strings.properties");
    args.masterPlatformLangFile = Path(dir + "/platform/strings.properties");
    args.editionLangFile = Path(dir + "/edition/strings.properties");
    args.editionPlatformLangFile = Path(dir + "/edition/platform/strings.properties");
    args.languageId = L"en";
    args.logConfig = Path(dir + "/OplLog.ini");
    args.logPath = Path(dir);
    I18n::FI18n* translator = nullptr;
    const bool made = initializer->InitializeInstance(args, &translator).Succeeded() && translator != nullptr;
    initializer->ReleaseInitializer();
    if (!made)
        return 1;

    // Only this thread takes the signal: exit never runs on a thread stopped inside the allocator.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &ExitOnSignal;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (way == "sigterm" &&
        (::sigaction(SIGTERM, &action, nullptr) != 0 || ::pthread_sigmask(SIG_BLOCK, &term, nullptr) != 0))
        return 1;
    for (int t = 0; t < kThreads; ++t)
        std::thread(&Translating, static_cast<I18n::FI18nMac*>(translator)).detach();
    while (g_started.load() < kThreads)
        std::this_thread::yield();

    if (way == "exit")
        std::exit(0);
    if (way == "return")
        return 0;
    if (way == "exit-on-thread") {
        std::thread([] {
            std::exit(0);
        }).detach();
    } else if (way == "sigterm") {
        if (::pthread_sigmask(SIG_UNBLOCK, &term, nullptr) != 0 || ::kill(::getpid(), SIGTERM) != 0)
            return 1;
    } else {
        return 2;
    }
    for (;;)
        ::pause();
}
