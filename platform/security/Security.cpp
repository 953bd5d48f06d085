#include "platform/security/Security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/spawn/Spawn.h"

// The field is never read. A ref only needs to be non-null and deletable.
struct AuthorizationOpaqueRef {
    int unused;
};

namespace platform::security {

namespace {

// SetBackend installs into this slot, and every authorization call reads from it.
record::BackendSlotT<Backend> g_backend;

Backend& CurrentBackend()
{
    return g_backend.Get<RealBackend, RecordingBackend>();
}

// A name containing '/' is checked directly for execute permission. Otherwise each PATH entry is
// tried, with an empty entry meaning ".": PATH "/opt:" tries "/opt/pkexec" and then "./pkexec". An
// unset PATH uses "/usr/bin:/bin".
bool OnPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        struct stat info {};
        // Only a regular executable file counts, so a directory with the x bit does not match.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

OSStatus RealBackend::Create()
{
    return errAuthorizationSuccess;
}

OSStatus RealBackend::CopyRight(const std::string& /*right*/, AuthorizationFlags /*flags*/)
{
    // The right's name and flags play no part. The grant depends only on finding the program.
    return OnPath(m_program) ? errAuthorizationSuccess : errAuthorizationDenied;
}

OSStatus RealBackend::Execute(const std::string& tool, const std::vector<std::string>& arguments, Tool* out)
{
    std::vector<std::string> argv{m_program, tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const spawn::Child child = spawn::Start(argv, true);
    // A negative pid means the child was not started.
    if (child.pid < 0)
        return errAuthorizationToolExecuteFailure;
    // fdopen takes over the descriptor. If it fails, the descriptor is closed here, output stays
    // null and pid is still set, so the caller must still reap the process.
    out->output = ::fdopen(child.outputFd, "r");
    if (out->output == nullptr)
        ::close(child.outputFd);
    out->pid = child.pid;
    return errAuthorizationSuccess;
}

OSStatus RealBackend::Free()
{
    return errAuthorizationSuccess;
}

OSStatus RecordingBackend::Answer()
{
    // When no "auth" answer is left, or it is not a number, the call succeeds. The long is
    // narrowed to the 32-bit status.
    return static_cast<OSStatus>(m_recorder.NextAnswerOr("auth", errAuthorizationSuccess));
}

OSStatus RecordingBackend::Create()
{
    m_recorder.Write("auth", {"create"});
    return Answer();
}

OSStatus RecordingBackend::CopyRight(const std::string& right, AuthorizationFlags flags)
{
    char hex[16];
    // Flags are written in hex: InteractionAllowed | ExtendRights (1 | 2) gives "0x3".
    std::snprintf(hex, sizeof hex, "0x%x", flags);
    m_recorder.Write("auth", {"rights", right, hex});
    return Answer();
}

OSStatus RecordingBackend::Execute(const std::string& tool, const std::vector<std::string>& arguments, Tool* out)
{
    std::vector<std::string_view> fields{"exec", tool};
    // The views point into tool and arguments, which outlive the Write call.
    fields.insert(fields.end(), arguments.begin(), arguments.end());
    m_recorder.Write("auth", fields);
    const OSStatus status = Answer();
    if (status == errAuthorizationSuccess)
        out->output = ::fmemopen(const_cast<char*>(kStubOutput), sizeof kStubOutput - 1, "r");
    return status;
}

OSStatus RecordingBackend::Free()
{
    m_recorder.Write("auth", {"free"});
    return Answer();
}

void SetBackend(Backend* backend)
{
    g_backend.Set(backend);
}

OSStatus ExecuteWithPrivileges(AuthorizationRef authorization, const char* toolPath, AuthorizationFlags /*flags*/,
                               char* const* arguments, Tool* tool)
{
    // A missing ref is reported before any bad pointer.
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (toolPath == nullptr || *toolPath == '\0' || tool == nullptr)
        return errAuthorizationInvalidPointer;
    *tool = Tool{};
    std::vector<std::string> args;
    // A null arguments list means no arguments. Reading stops at the first null entry.
    for (char* const* arg = arguments; arg != nullptr && *arg != nullptr; ++arg)
        args.emplace_back(*arg);
    return CurrentBackend().Execute(toolPath, args, tool);
}

int WaitForTool(pid_t pid)
{
    // pid <= 0 covers the -1 of a Tool that has no process.
    if (pid <= 0)
        return -1;
    return spawn::Wait(pid);
}

} // namespace platform::security

using platform::security::CurrentBackend;

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidPointer;
    *authorization = nullptr;
    // The backend is asked before anything is allocated, so a refusal leaves *authorization null.
    OSStatus status = CurrentBackend().Create();
    if (status != errAuthorizationSuccess)
        return status;
    auto* created = new (std::nothrow) AuthorizationOpaqueRef{};
    // An allocation failure is reported as a denial.
    if (created == nullptr)
        return errAuthorizationDenied;
    if (rights != nullptr && rights->count != 0) {
        status = AuthorizationCopyRights(created, rights, environment, flags, nullptr);
        if (status != errAuthorizationSuccess) {
            // On a refused right the ref is deleted without calling the backend's Free, so a
            // recording has no "auth free" line for it.
            delete created;
            return status;
        }
    }
    *authorization = created;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* /*environment*/, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    // authorizedRights must be null. A count of 0 with null items is accepted and grants nothing.
    if (rights == nullptr || (rights->count != 0 && rights->items == nullptr) || authorizedRights != nullptr)
        return errAuthorizationInvalidPointer;
    // Rights are asked one at a time, stopping at the first refusal. The rights asked before it
    // have each already taken a backend call.
    for (std::uint32_t i = 0; i < rights->count; ++i) {
        if (rights->items[i].name == nullptr)
            return errAuthorizationInvalidPointer;
        const OSStatus status = CurrentBackend().CopyRight(rights->items[i].name, flags);
        if (status != errAuthorizationSuccess)
            return status;
    }
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags /*flags*/)
{
    if (authorization == nullptr)
        return errAuthorizationInvalidRef;
    // The ref is deleted whatever status the backend returns, and that status is passed on.
    const OSStatus status = CurrentBackend().Free();
    delete authorization;
    return status;
}
