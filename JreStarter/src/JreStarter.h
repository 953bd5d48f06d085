#pragma once
// One launch of the Java client: configuration, working directory, runtime, virtual machine
// and the main class's main(String[]), run on the launcher's worker thread.

#include <jni.h>

#include <memory>
#include <vector>

#include "JreStarter/src/JreConf.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/utils/Runnable.h"
#include "opl/types/RefCnt.h"
#include "opl/types/Str.h"

// What a platform does right before the virtual machine is created.
class FPlatformSpecOps {
public:
    virtual ~FPlatformSpecOps() = default;
    virtual opl::RetCodeFull PreJVMLaunched(CJreConf& conf) = 0;
};

class CMacOps final : public FPlatformSpecOps {
public:
    opl::RetCodeFull PreJVMLaunched(CJreConf& /*conf*/) override { return opl::RetCodeFull(); }
};

class CCocoaUI {
public:
    // A modal stop alert; nothing is shown when a text cannot be converted.
    static void ShowErrorMessage(const opl::CStrW& title, const opl::CStrW& text);
};

class CJreStarter {
public:
    explicit CJreStarter(const opl::CStrW& exeDir);

    // Loads the first candidate that exists (stat can examine it, whatever kind of object it
    // is); a later one is tried only when the earlier ones do not exist. When the one taken
    // cannot be opened as a regular file, or none exists: O_E_NOT_OPEN, "File must be opened.",
    // and a line for each candidate tried with its path and why it failed (not found,
    // permission denied, a link loop, not a regular file, or the system's text for another
    // cause).
    opl::RetCodeFull Init(std::vector<opl::CStrW>& candidates);
    // Loads the configuration; an invalid file shows its problems in an alert of its own.
    opl::RetCodeFull Init(const opl::CStrW& path);
    opl::RetCodeFull Launch(const std::vector<opl::CStrW>& args);
    // The executable's directory, then currentDir (relative to it) when one is configured.
    opl::RetCodeFull SetCurrentDirectory();
    // Returns when main has returned and the virtual machine is gone; an uncaught Java
    // exception is a failure naming its class.
    opl::RetCodeFull LaunchJVM(const std::vector<opl::CStrW>& args);
    static void PrepareJVMArguments(std::vector<opl::CStrA>& options, JavaVMInitArgs& args);

    const CJreConf& Conf() const { return m_conf; }

private:
    opl::RetCodeFull CallMain(JNIEnv* env, const std::vector<opl::CStrW>& args);

    CJreConf m_conf;
    std::unique_ptr<FPlatformSpecOps> m_platformOps;
    opl::CStrW m_exeDir;
};

// The worker thread's runnable: the whole launch, and the process's end after it.
class CJavaThreadImpl final : public opl::CRunnableEventsVoidImplT<opl::FRunnableT<opl::CRunnableContext>>,
                              public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CJavaThreadImpl(const opl::CStrW& exeDir, std::vector<opl::CStrW>& candidates, const std::vector<opl::CStrW>& args)
        : m_args(args), m_candidates(candidates), m_exeDir(exeDir)
    {
    }

    OPL_IMPLEMENT_REFCOUNT(CJavaThreadImpl)

    // Ends the process: 0 after main returned, 1 after any failure (with its alert, except for
    // a cancelled launch).
    opl::RetCodeFull Run(const opl::CRunnableContext& context) override;

    // The launch without the process's end: the exit status it calls for.
    int Launch();

private:
    ~CJavaThreadImpl() = default;

    std::vector<opl::CStrW> m_args;
    std::vector<opl::CStrW> m_candidates;
    opl::CStrW m_exeDir;
};
