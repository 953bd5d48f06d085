// JreStarter: starts the Java client inside this process. The main thread prepares and starts
// the worker thread that does the launch, then stays in the run loop; the worker ends the
// process.

#include <clocale>
#include <vector>

#include "JreStarter/src/JreStarter.h"
#include "opl/encode/StrConv.h"
#include "opl/system/io/DynamicLibrary.h"
#include "opl/system/io/FsUtils.h"
#include "opl/system/utils/WorkerThread.h"
#include "platform/alerts/Alerts.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/spawn/Spawn.h"

using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

namespace {

void sourceCallBack(void* /*info*/)
{
}

bool startJava(int argc, char** argv)
{
    static std::vector<CStrW> kConfigFilaPaths;
    kConfigFilaPaths = {CStrW(L"./JVMConfig.cfg"), CStrW(L"../Resources/JVMConfig.cfg")};

    RetCodeFull rc;
    try {
        CStrW exePath;
        CStrW exeDir;
        rc = opl::CDynamicLibraryBase::GetModuleFileName(exePath);
        if (rc.Succeeded()) {
            rc = opl::system::utils::CFsUtils::ExtractPath(exePath, exeDir);
        }
        // An argument that is not UTF-8 fails the start rather than reaching Java changed.
        std::vector<CStrW> args;
        for (int i = 1; rc.Succeeded() && i < argc; ++i) {
            CStrW arg;
            rc = opl::CStrConv::Utf8ToUtfW(CStrA(argv[i]), arg);
            args.push_back(std::move(arg));
        }
        opl::CSimpleSmartPtrT<opl::CWorkerThread> worker;
        if (rc.Succeeded()) {
            rc = opl::CWorkerThread::CreateInstance(&worker);
        }
        if (rc.Succeeded()) {
            std::vector<CStrW> candidates;
            for (const CStrW& relative : kConfigFilaPaths) {
                CStrW candidate(exeDir);
                opl::system::utils::CFsUtils::AppendPath(candidate, relative);
                candidates.push_back(std::move(candidate));
            }
            opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>> runnable(
                new CJavaThreadImpl(exeDir, candidates, args));
            rc = worker->Create(runnable);
            if (rc.Succeeded()) {
                rc = worker->Start();
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc.Succeeded();
}

} // namespace

int main(int argc, char** argv)
{
    // java_home's status is read with waitpid.
    platform::spawn::RestoreChildSignal();
    // "ANSI" in the configuration file means the user's locale encoding.
    std::setlocale(LC_ALL, "");
    if (startJava(argc, argv)) {
        CFRunLoopSourceContext context{};
        context.perform = sourceCallBack;
        CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
        CFRunLoopRun();
        return 0;
    }
    CCocoaUI::ShowErrorMessage(CStrW(L"Critical error"), CStrW());
    return 1;
}
