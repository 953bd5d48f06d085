#pragma once
// The plug-in's side of the agent's drive control. Mount and unmount requests run on a detached
// worker thread each, which owns and frees its record; the queries run on the caller's thread.
// Every agent call goes through the plug-in's one connection holder; a call that fails without
// an answer of the agent drops both connections and runs once more, while any answer of the
// agent (a refusal or an exception reply included) is final.

#include <string_view>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

extern "C" {

// UTF-8 texts. 0 when the mount worker was started, -1 when not (also for a missing or
// malformed text).
int MountDrive(const char* url, const char* workingDir, const char* mountPath, const char* userName, const char* auth,
               bool displayFinderWindow);
// True when the worker was started.
bool UnmountDrive(const char* connectionName, const char* mountPath);
bool ForceUnmountDrive(const char* connectionName, const char* mountPath);
// True when the volume is busy, and when the agent cannot be asked.
bool IsDriveBusy(const char* connectionName, const char* mountPath);
// The agent's drive version; 0 when it cannot be had.
int GetClientVersion();
bool IsMattachAvailable();
// True when the agent's drive control can be had; neither disconnects nor repeats.
bool IsServiceReady();
bool IsMountDriveAvailable();
}

// The record of one mount or unmount request; its worker deletes it.
struct MountDriveExtArgs {
    bool isMount = false;
    opl::CStrA url;
    opl::CStrA workingDir;
    opl::CStrA mountPath;
    opl::CStrA userName;
    opl::CStrA mountArg4;
    opl::CStrA auth;
    int options = 0;
    opl::CStrA mountArg6;
    opl::CStrA mountArg10;
    opl::CStrA connectionName;
    bool force = false;
};

// Starts the detached worker on record, which then owns it; when no thread was started the
// record is deleted here.
opl::RetCodeFull StartMountDriveExtInternalThread(MountDriveExtArgs* record);
void* MountDriveExtInThread(void* record);

// The agent calls; retry is 0 on the first attempt and 1 on the repeated one.
opl::RetCodeFull MountDriveExtInternal(const MountDriveExtArgs& record, int retry);
opl::RetCodeFull UnmountDriveInternal(const MountDriveExtArgs& record, bool force, int retry);
// UTF-8 texts. *busy is written at the end, true unless the agent answered otherwise.
opl::RetCodeFull IsDriveBusyInternal(std::string_view connectionName, std::string_view mountPath, bool* busy,
                                     int retry);
// *version is written only when the agent answered.
opl::RetCodeFull GetClientVersionInternal(int* version, int retry);
// O_S_OK: the attachment feature is available; O_S_FALSE: it is not.
opl::RetCodeFull IsMattachAvailableOpl(int retry);
