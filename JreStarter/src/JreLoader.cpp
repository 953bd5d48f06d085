/*
 * Locates a Java runtime and hands out its JNI_CreateJavaVM entry point. Load runs the java_home
 * tool, adding "-v" and the configured version when one is set, then trims the home path the tool
 * prints. It then opens either the legacy framework library or the runtime bundle around that
 * home. Whichever opens records a member-function pointer in m_resolver, and GetJniCreateJVM calls
 * through it, so it works only after a successful Load. Tool failures become return codes; a
 * missing requested version also carries an "ErrMsg" header with text for the user.
 */
#include "JreStarter/src/JreLoader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "JreStarter/src/linux/MacSystemUtils.h"
#include "opl/encode/StrConv.h"

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

#ifndef JRESTARTER_JAVA_HOME_TOOL
#define JRESTARTER_JAVA_HOME_TOOL "/usr/libexec/java_home"
#endif
#ifndef JRESTARTER_LEGACY_JVM_FRAMEWORK
#define JRESTARTER_LEGACY_JVM_FRAMEWORK "/System/Library/Frameworks/JavaVM.framework"
#endif

namespace {

const wchar_t* const kLegacyPathPrefix = L"/System";
const wchar_t* const kJvmDynLibLegacy = L"JavaVM";
const char* const kJavaVersionEnv = "JAVA_JVM_VERSION";
const char* const kCreateJavaVM = "JNI_CreateJavaVM";
const char* const kJavaHomeToolEnv = "OD_JAVA_HOME_TOOL";

// Where the system looked for a program named by path: a relative path is taken from the
// current folder, which the launcher has made its own (or the configured one).
CStrA LookedForAt(const CStrA& path)
{
    // An absolute path, or an empty one, is already what the system used. Example: "bin/tool" run
    // from "/Apps" gives "/Apps/bin/tool".
    if (path.IsEmpty() || path.Get()[0] == '/') {
        return path;
    }
    // getcwd with a null buffer and size 0 allocates a buffer that fits, which free must release;
    // the unique_ptr does that on every return. When getcwd fails, the path is returned as given.
    const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    if (folder == nullptr) {
        return path;
    }
    CStrA place(folder.get());
    place.Append("/");
    place.Append(path);
    return place;
}

} // namespace

CStrA CMacJreLoader::JavaHomeTool(bool* fromEnvironment)
{
    const char* overridden = std::getenv(kJavaHomeToolEnv);
    const bool taken = overridden != nullptr && *overridden != '\0';
    if (fromEnvironment != nullptr) {
        *fromEnvironment = taken;
    }
    return CStrA(taken ? overridden : JRESTARTER_JAVA_HOME_TOOL);
}

CMacJreLoader::~CMacJreLoader()
{
    // m_bundle is set only when LoadBundle succeeded, so a legacy or failed load has nothing to
    // release here.
    if (m_bundle != nullptr) {
        CFRelease(m_bundle);
    }
}

RetCodeFull CMacJreLoader::Load(const CJreConf& conf)
{
    return SetJre(conf);
}

RetCodeFull CMacJreLoader::SetJre(const CJreConf& conf)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CMacJreLoader::SetJre", rc);
    const CStrW& version = conf.GetJreVersion();
    bool toolFromEnvironment = false;
    // The first element is the program itself; any later elements are its arguments.
    std::vector<CStrA> command{JavaHomeTool(&toolFromEnvironment)};
    if (!version.IsEmpty()) {
        CStrA narrow;
        // The version goes to the tool as UTF-8. A version that cannot be converted ends the load
        // before the tool runs.
        rc = opl::CStrConv::UtfWToUtf8(version, narrow);
        if (rc.Failed()) {
            return rc;
        }
        command.emplace_back("-v");
        command.push_back(std::move(narrow));
    }
    CStrW home;
    int startError = 0;
    const int status = MacSystemUtils::RunCliCommand(command, &home, &startError);
    if (startError != 0) {
        // Without the tool nothing can tell whether a runtime is installed: say which tool was
        // looked for, where, and how to name another.
        rc = O_E_NOT_FOUND;
        rc.SetSysErr(startError);
        // command.front() is the tool as named. A relative name is shown with the current folder
        // in front, so the message tells where it was sought.
        const CStrA tool = LookedForAt(command.front());
        if (toolFromEnvironment) {
            rc.AddInfo("The Java home tool %s, which %s names, cannot be started.", tool.Get(), kJavaHomeToolEnv);
        } else {
            rc.AddInfo("The Java home tool %s cannot be started; the environment variable %s can name another.",
                       tool.Get(), kJavaHomeToolEnv);
        }
        return rc;
    }
    // A lost status is reported with ECHILD rather than being taken as success or failure.
    if (status == MacSystemUtils::kStatusLost) {
        rc.SetSysErr(ECHILD);
        rc.AddInfo("The exit status of %s was lost: the system reaped it, as it does while SIGCHLD is ignored.",
                   command.front().Get());
        return rc;
    }
    if (status != 0) {
        if (version.IsEmpty()) {
            // Nothing to offer the user on this system: the launch ends without a message.
            rc = O_E_CANCELLED;
            return rc;
        }
        // When a version was asked for, a nonzero status is taken as that version being absent.
        // The ErrMsg header carries the text that CJavaThreadImpl::Launch shows in place of the
        // dump.
        rc = O_E_NOT_FOUND;
        rc.AddInfoW(L"JRE version %ls not found.", version.Get());
        CStrW message;
        message.Format(CErrors::GetDesc(CErrors::kJreVersionNotFound).Get(), version.Get());
        rc.AddHeader(CStrW(L"ErrMsg"), message);
        return rc;
    }
    // Only the line end that the tool prints goes; a path printed without one stays whole.
    if (home.Length() > 0 && home.Get()[home.Length() - 1] == L'\n') {
        // Example: "/x/Home\r\n" loses "\n" here and "\r" below, leaving "/x/Home". A lone "\r" at
        // the end with no "\n" after it stays.
        home.Remove(home.Length() - 1, 1);
        if (home.Length() > 0 && home.Get()[home.Length() - 1] == L'\r') {
            home.Remove(home.Length() - 1, 1);
        }
    }
    // The legacy branch gets the version, which it passes through JAVA_JVM_VERSION; the bundle
    // branch gets the trimmed home.
    rc = IsJrePathLegacy(home) ? SetJreLegacy(version) : SetJreBundle(home);
    return rc;
}

bool CMacJreLoader::IsJrePathLegacy(CStrW path)
{
    // Find returning 0 means the text starts with the prefix; a match at any other position, or
    // none, gives false.
    return path.Find(kLegacyPathPrefix) == 0;
}

RetCodeFull CMacJreLoader::SetJreLegacy(const CStrW& version)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CMacJreLoader::SetJreLegacy", rc);
    if (!version.IsEmpty()) {
        CStrA narrow;
        rc = opl::CStrConv::UtfWToUtf8(version, narrow);
        // The third argument 1 overwrites any value the environment already had. The variable is
        // set before the library is opened.
        if (rc.Succeeded() && ::setenv(kJavaVersionEnv, narrow.Get(), 1) < 0) {
            rc.SetSysErr(errno);
            rc.AddInfo("Setting enviroment variable %s failed.", kJavaVersionEnv);
        }
        if (rc.Failed()) {
            return rc;
        }
    }
    CStrW framework;
    rc = opl::CStrConv::Utf8ToUtfW(CStrA(JRESTARTER_LEGACY_JVM_FRAMEWORK), framework);
    if (rc.Failed()) {
        return rc;
    }
    // Example: the default framework path gives
    // "/System/Library/Frameworks/JavaVM.framework/JavaVM".
    m_libraryPath.Format(L"%ls/%ls", framework.Get(), kJvmDynLibLegacy);
    rc = m_library.Init(m_libraryPath.Get(), nullptr, 0);
    if (rc.Succeeded()) {
        // The resolver is recorded only on success, so after a failed open GetJniCreateJVM keeps
        // returning O_E_UNEXPECTED_STATE.
        m_resolver = &CMacJreLoader::GetJniCreateJVMFromDynLib;
    }
    return rc;
}

RetCodeFull CMacJreLoader::SetJreBundle(CStrW path)
{
    // Only the first "/Contents/" counts. Example: "/J/a.jdk/Contents/Home" becomes "/J/a.jdk"; a
    // home without it is used whole.
    long contents = path.Find(L"/Contents/");
    if (contents >= 0) {
        path = path.SubStrIdx(0, static_cast<size_t>(contents));
    }
    return LoadBundle(path);
}

RetCodeFull CMacJreLoader::LoadBundle(CStrW path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CMacJreLoader::LoadBundle", rc);
    CStrA narrow;
    rc = opl::CStrConv::UtfWToUtf8(path, narrow);
    if (rc.Failed()) {
        return rc;
    }
    // The final true marks the URL as a directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(narrow.Get()), static_cast<CFIndex>(narrow.Length()), true);
    // A null url skips CFBundleCreate, and both failures report the same O_E_NOT_OPEN.
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
    if (bundle == nullptr) {
        rc = O_E_NOT_OPEN;
        rc.AddInfoW(L"Unable to load bundle: %ls", path.Get());
    } else {
        // A runtime bundle holds its home in Contents/Home; a plain home is a bundle of its own.
        corefoundation::SetBundleExecutableCandidates(bundle,
                                                      {"Contents/Home/lib/server/libjvm.so", "lib/server/libjvm.so"});
        // m_bundle keeps the reference CFBundleCreate returned; the destructor releases it.
        m_bundle = bundle;
        m_resolver = &CMacJreLoader::GetJniCreateJVMFromBundle;
    }
    // The url is released on both paths; only the bundle is kept.
    if (url != nullptr) {
        CFRelease(url);
    }
    return rc;
}

RetCodeFull CMacJreLoader::GetJniCreateJVMFromBundle(JniCreateJavaVMFn& create)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CMacJreLoader::GetJniCreateJVMFromBundle", rc);
    // The bundle lookup takes a CFString name. If that string cannot be created, the result is
    // reported like a missing symbol.
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, kCreateJavaVM, kCFStringEncodingASCII);
    void* address = name != nullptr ? CFBundleGetFunctionPointerForName(m_bundle, name) : nullptr;
    if (address == nullptr) {
        rc = O_E_UNEXPECTED_STATE;
        rc.AddInfo("Unable to find method in bundle: %s", kCreateJavaVM);
    } else {
        create = reinterpret_cast<JniCreateJavaVMFn>(address);
    }
    if (name != nullptr) {
        CFRelease(name);
    }
    return rc;
}

RetCodeFull CJreLoaderBase::GetJniCreateJVMFromDynLib(JniCreateJavaVMFn& create)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreLoaderBase::GetJniCreateJVMFromDynLib", rc);
    void* address = nullptr;
    // m_library is the library that SetJreLegacy opened; CMacJreLoader reaches this lookup through
    // m_resolver.
    rc = m_library.GetSymbolAddress(kCreateJavaVM, &address);
    if (rc.Succeeded()) {
        create = reinterpret_cast<JniCreateJavaVMFn>(address);
    }
    return rc;
}

RetCodeFull CMacJreLoader::GetJniCreateJVM(JniCreateJavaVMFn& create)
{
    if (m_resolver == nullptr) {
        return RetCodeFull(O_E_UNEXPECTED_STATE);
    }
    // Calls whichever lookup Load recorded, on this same object.
    return (this->*m_resolver)(create);
}
