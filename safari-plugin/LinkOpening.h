#pragma once
// Opening a link from a page: the drive service's link service resolves it into a local path on
// the mounted drive, which the system then opens; when that is not possible the link itself is
// opened. Each request runs on a detached worker that owns and frees its record, and problems
// reach the user in alerts. Only http and https links from a page are ever opened; local paths
// only when the link service returned them.

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

extern "C" {

// UTF-8 texts; user and auth may be null. True when the worker was started (false also for a
// text that is not UTF-8).
bool ConnectAndOpenApp(const char* url, const char* user, const char* auth);
bool ConnectAndOpenAppOrOpenNatively(const char* url, const char* user, const char* auth);
bool OpenByShellExecute(const char* path);

// True when the plug-in's connection to the drive service can be made; no retry.
bool IsClientRunning();

// The body of an open worker: opens as the record's action says, then deletes the record.
void* ConnectAndOpenAppInThread(void* record);

// True when the current process is the browser's plug-in process.
bool IsSafariPluginProcess();
// A note alert; returns when the user dismissed it. Texts are shown literally. Nothing is
// shown once the module stopped.
void DisplayErrorMessage(const char* message, const char* header);
}

enum ENativeOpenAction {
    OpenActionShellExecute = 0,
    OpenActionConnectOrNative = 1,
    OpenActionConnect = 2,
};

// The record of one open request; its worker deletes it.
struct ConnectAndOpenAppArgs {
    opl::CStrA url;
    opl::CStrA user;
    opl::CStrA auth;
    ENativeOpenAction action = OpenActionShellExecute;
};

// Where a target to open comes from: a page's target must be an http or https link.
enum class ETargetOrigin { Page, LinkService };

opl::RetCodeFull StartConnectAndOpenAppInternalThread(const char* url, const char* user, const char* auth,
                                                      ENativeOpenAction action);
opl::RetCodeFull ConnectAndOpenAppInternal(const opl::CStrA& url, const opl::CStrA& user, const opl::CStrA& auth,
                                           bool openNativelyOnFailure);
// Opens a path (as a file:// URL) or a URL; inside the browser's plug-in process the link
// service is asked first. Once the module stopped nothing is opened (O_E_NOT_OPEN).
opl::RetCodeFull TryToOpenFile(const opl::CStrW& target, ETargetOrigin origin);
// O_S_OK when the link service opened the path, O_S_FALSE in every other case.
opl::RetCodeFull OpenFileUsingIpcAndService(const opl::CStrW& path);

class LocalPathResolver {
public:
    // The local path of a link from the link service; an empty answer is a failure.
    opl::RetCodeFull GetLocalPath(const opl::CStrA& url, const opl::CStrA& user, const opl::CStrA& auth,
                                  opl::CStrW* localPath);
};
