#pragma once
// The browser bridge's way to the agent and the drive service: one operation per question or
// job of a web page, each over a proxy from the connection holder, with every exception of a
// remote call turned into a result.
//
// An operation that fails without an answer of the agent (no connection, no root object, a
// session that ended during the call) drops both connections and, on its first attempt
// (retried 0), runs once more; only a successful repetition replaces the first failure. Every
// answer of the agent, an exception reply included, is final and keeps the connections: once
// any attempt of a step of ConnectAndOpenApp was answered, the whole operation is not repeated.
//
// Nothing here is logged, and no info line carries a user name, an auth value or a URL.

#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

// No lock: called by one thread at a time.
class CRvcApiIpc {
public:
    typedef com::olvane::client::drive::agent::services::api::MountResult MountResult;

    // Builds the holder's addresses; connects nothing.
    CRvcApiIpc();
    CRvcApiIpc(const CRvcApiIpc&) = delete;
    CRvcApiIpc& operator=(const CRvcApiIpc&) = delete;
    ~CRvcApiIpc() = default;

    // O_S_OK when the drive service's link service can be had, else O_S_FALSE; never a failure.
    opl::RetCodeFull IsClientRunning(int retried);
    // O_S_OK: the attachment feature is available; O_S_FALSE: it is not.
    opl::RetCodeFull IsMattachAvailable(int retried);
    // O_S_OK when the agent's drive control can be had; neither disconnects nor repeats.
    opl::RetCodeFull IsServiceReady();
    // The agent's drive version, sign-extended.
    opl::RetCodeFull GetClientVersion(unsigned long* version, int retried);
    // O_S_OK: busy; O_S_FALSE: not busy.
    opl::RetCodeFull IsDriveBusy(const opl::CStrW& s1, const opl::CStrW& s2, int retried);
    // The browser's ten mount values: s1 server URL, s2 working directory, s3 mount path, s5
    // user name, s7 auth, finderWindow (2 shows a Finder window), s4, s6, s9 and s10 as the
    // agent's first, fourth, sixth and tenth value. *result holds the agent's mount result as
    // soon as the mount call returned, also when the mount was reported unsuccessful.
    opl::RetCodeFull MountDriveExt(const opl::CStrW& s1, const opl::CStrW& s2, const opl::CStrW& s3,
                                   const opl::CStrW& s4, const opl::CStrW& s5, const opl::CStrW& s6,
                                   const opl::CStrW& s7, unsigned long finderWindow, const opl::CStrW& s9,
                                   const opl::CStrW& s10, opl::CSimpleSmartPtrT<MountResult>* result, int retried);
    // Server URL, working directory, mount path, user name, auth and the show-window flag.
    opl::RetCodeFull MountDrive(const opl::CStrW& s1, const opl::CStrW& s2, const opl::CStrW& s3, const opl::CStrW& s4,
                                const opl::CStrW& s5, int flag, opl::CSimpleSmartPtrT<MountResult>* result);
    opl::RetCodeFull UnmountDrive(const opl::CStrW& s1, const opl::CStrW& s2, bool force, int retried);
    // O_S_FALSE when the attachment feature is not available (nothing else is done).
    opl::RetCodeFull ConnectAndOpenApp(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                       opl::CStrW* localPath, int retried);
    opl::RetCodeFull MountDriveByUrl(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                     opl::CStrW* localPath, int retried);
    opl::RetCodeFull ShellExecuteThroughAgent(opl::CStrW path, int retried);

private:
    template <class TService>
    using GetterT = opl::RetCodeFull (CIpcService::*)(opl::CSimpleSmartPtrT<TService>*);

    // The operations that ConnectAndOpenApp runs, telling also whether their failure came
    // without an answer of the agent.
    opl::RetCodeFull IsMattachAvailable(int retried, bool* unanswered);
    opl::RetCodeFull MountDriveByUrl(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                     opl::CStrW* localPath, int retried, bool* unanswered);
    opl::RetCodeFull ShellExecuteThroughAgent(const opl::CStrW& path, int retried, bool* unanswered);

    // Takes the interface from getter and runs call(service, rc) inside the exception mapping;
    // exceptionText formats an IPC exception's name and info.
    template <class TService, class FCall>
    opl::RetCodeFull RemoteStep(GetterT<TService> getter, const char* exceptionText, FCall&& call, bool* unanswered);
    // Disconnects after an unanswered failure and, when retried is 0, puts repeat(&again) in
    // its place when that succeeds; *unanswered then tells whether the repetition went without
    // an answer too (again), so that an answer to any attempt ends the operation that runs it.
    template <class FRepeat>
    void RepeatIfUnanswered(opl::RetCodeFull& rc, bool* unanswered, int retried, FRepeat&& repeat);

    CIpcService m_IpcService;
};
