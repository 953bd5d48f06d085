// The authorization natives of com.olvane.client.utils.HostKit: one authorization of the
// process, the administrator right, and privileged runs of a tool.
#include <jni.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/jni/HostKitSupport.h"
#include "platform/security/Security.h"

// Read and changed only under AuthorizationLock() below.
JNIEXPORT AuthorizationRef authorizationRef = nullptr;
JNIEXPORT AuthorizationFlags authFlags = kAuthorizationFlagDefaults;
JNIEXPORT AuthorizationFlags myFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;
JNIEXPORT AuthorizationItem authorizationItems = {"system.privilege.admin", 0, nullptr, 0};
JNIEXPORT AuthorizationRights authorizationRights = {1, &authorizationItems};

namespace {

// The answer of a privileged run whose output was read to its end.
constexpr jint kToolRunEnded = -1278;

// Guards authorizationRef from its read to the end of its use, so that a careless client's
// threads never free one authorization twice nor run a tool under a freed one. Never destroyed:
// a Java thread may call in while the process exits.
std::mutex& AuthorizationLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// The tool and the first count arguments as the system takes them; nullopt for a null or
// unconvertible text or a count outside the array.
std::optional<std::vector<std::string>> ToolLine(JNIEnv* env, jstring tool, jobjectArray args, jint count)
{
    const jsize length = args != nullptr ? env->GetArrayLength(args) : 0;
    if (count < 0 || count > length)
        return std::nullopt;
    std::vector<std::string> line;
    std::optional<std::string> text = hostkit::SystemBytesOf(env, tool);
    if (!text || text->empty())
        return std::nullopt;
    line.push_back(std::move(*text));
    for (jint i = 0; i < count; ++i) {
        auto arg = static_cast<jstring>(env->GetObjectArrayElement(args, i));
        text = hostkit::SystemBytesOf(env, arg);
        if (arg != nullptr)
            env->DeleteLocalRef(arg);
        if (!text)
            return std::nullopt;
        line.push_back(std::move(*text));
    }
    return line;
}

// Reads the tool's output to its end, so that the tool never meets a closed pipe. A signal of the
// host (a handler without SA_RESTART) interrupts a read without taking anything and sets the
// stream's error mark, which stdio never reads past: the read goes on after it.
void DrainToTheEnd(FILE* output)
{
    char piece[1024];
    for (;;) {
        const std::size_t got = std::fread(piece, 1, sizeof piece, output);
        if (std::ferror(output)) {
            if (errno != EINTR)
                return;
            std::clearerr(output);
        } else if (got == 0) {
            return;
        }
    }
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_olvane_client_utils_HostKit_authorizationCreateN(JNIEnv*, jclass)
{
    // Held through the rights request, which asks for this authorization; where that asks the
    // user, another thread's free or run waits for the answer.
    const std::lock_guard<std::mutex> lock(AuthorizationLock());
    // A new authorization replaces the old one, which is freed first.
    if (authorizationRef != nullptr) {
        (void)AuthorizationFree(authorizationRef, kAuthorizationFlagDefaults);
        authorizationRef = nullptr;
    }
    const OSStatus status = AuthorizationCreate(nullptr, nullptr, authFlags, &authorizationRef);
    if (status != errAuthorizationSuccess)
        return status;
    return AuthorizationCopyRights(authorizationRef, &authorizationRights, nullptr, myFlags, nullptr);
}

JNIEXPORT jint JNICALL Java_com_olvane_client_utils_HostKit_authorizationFreeN(JNIEnv*, jclass)
{
    const std::lock_guard<std::mutex> lock(AuthorizationLock());
    if (authorizationRef == nullptr)
        return errAuthorizationInvalidRef;
    const OSStatus status = AuthorizationFree(authorizationRef, kAuthorizationFlagDefaults);
    authorizationRef = nullptr;
    return status;
}

JNIEXPORT jint JNICALL Java_com_olvane_client_utils_HostKit_authorizationExecuteWithPrivilegesN(JNIEnv* env, jclass,
                                                                                                jstring tool,
                                                                                                jobjectArray args,
                                                                                                jint count)
{
    // The texts are taken before the lock: JNI calls need not wait for another thread's run.
    const std::optional<std::vector<std::string>> line = ToolLine(env, tool, args, count);
    platform::security::Tool run;
    OSStatus status;
    {
        // Held for the start of the tool only, which is all that uses the authorization: the
        // run itself, however long, keeps no other caller waiting.
        const std::lock_guard<std::mutex> lock(AuthorizationLock());
        if (authorizationRef == nullptr)
            return errAuthorizationInvalidRef;
        if (!line)
            return errAuthorizationInvalidPointer;
        std::vector<char*> arguments;
        for (std::size_t i = 1; i < line->size(); ++i)
            arguments.push_back(const_cast<char*>((*line)[i].c_str()));
        arguments.push_back(nullptr);
        status = platform::security::ExecuteWithPrivileges(authorizationRef, (*line)[0].c_str(), authFlags,
                                                           arguments.data(), &run);
    }
    if (status != errAuthorizationSuccess)
        return status;
    if (run.output != nullptr) {
        DrainToTheEnd(run.output);
        std::fclose(run.output);
    }
    (void)platform::security::WaitForTool(run.pid);
    return kToolRunEnded;
}

} // extern "C"
