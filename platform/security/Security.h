#pragma once

// Stands in for Security authorization services (AuthorizationCreate, AuthorizationCopyRights,
// AuthorizationExecuteWithPrivileges, AuthorizationFree): privileged runs go through pkexec.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/record/Record.h"

typedef std::int32_t OSStatus;
typedef std::uint32_t AuthorizationFlags;
typedef struct AuthorizationOpaqueRef* AuthorizationRef;

struct AuthorizationItem {
    const char* name;
    std::size_t valueLength;
    void* value;
    AuthorizationFlags flags;
};

struct AuthorizationItemSet {
    std::uint32_t count;
    AuthorizationItem* items;
};
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationToolExecuteFailure = -60031,
};

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1,
    kAuthorizationFlagExtendRights = 2,
    kAuthorizationFlagPreAuthorize = 0x10,
};

// A new authorization into *authorization; the rights, when given, are asked for at once.
// errAuthorizationInvalidPointer for a null out-pointer.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
// Asks for each right; granted rights are never handed out (authorizedRights must be null).
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);
// Frees the authorization; errAuthorizationInvalidRef for a null one.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

namespace platform::security {

// A started privileged tool: its standard output, and its process, which the caller reaps with
// WaitForTool (-1 when there is no process, as with the recording backend).
struct Tool {
    FILE* output = nullptr;
    pid_t pid = -1;
};

// Runs tool with the arguments (a list closed by a null entry) with administrator rights;
// *tool receives the output and the process. errAuthorizationInvalidRef without an
// authorization, errAuthorizationInvalidPointer for a null tool path or out-pointer,
// errAuthorizationToolExecuteFailure when the tool cannot be started.
OSStatus ExecuteWithPrivileges(AuthorizationRef authorization, const char* toolPath, AuthorizationFlags flags,
                               char* const* arguments, Tool* tool);

// Waits for the tool's process to end; its exit status, -1 without a process, or
// platform::spawn::kStatusUnknown where a host that ignores SIGCHLD took it.
int WaitForTool(pid_t pid);

class Backend {
public:
    virtual ~Backend() = default;
    virtual OSStatus Create() = 0;
    virtual OSStatus CopyRight(const std::string& right, AuthorizationFlags flags) = 0;
    virtual OSStatus Execute(const std::string& tool, const std::vector<std::string>& arguments, Tool* out) = 0;
    virtual OSStatus Free() = 0;
};

// Creation always succeeds; a right is granted when pkexec is on PATH (pkexec asks the user at
// each run) and denied otherwise; execution runs {"pkexec", tool, args...} without a shell.
class RealBackend : public Backend {
public:
    explicit RealBackend(std::string program = "pkexec") : m_program(std::move(program)) {}
    OSStatus Create() override;
    OSStatus CopyRight(const std::string& right, AuthorizationFlags flags) override;
    OSStatus Execute(const std::string& tool, const std::vector<std::string>& arguments, Tool* out) override;
    OSStatus Free() override;

private:
    std::string m_program;
};

// Writes "auth create", "auth rights <right> 0x<flags>", "auth exec <tool> <arg>..." and
// "auth free"; each answers the next scripted "auth" status (0 without one). A successful
// execution hands out a stub output text and no process.
class RecordingBackend : public Backend {
public:
    static constexpr char kStubOutput[] = "stub tool output\n";

    explicit RecordingBackend(record::Recorder& recorder) : m_recorder(recorder) {}
    OSStatus Create() override;
    OSStatus CopyRight(const std::string& right, AuthorizationFlags flags) override;
    OSStatus Execute(const std::string& tool, const std::vector<std::string>& arguments, Tool* out) override;
    OSStatus Free() override;

private:
    OSStatus Answer();

    record::Recorder& m_recorder;
};

// Installs a backend for this process (tests); null returns to the default choice.
void SetBackend(Backend* backend);

} // namespace platform::security
