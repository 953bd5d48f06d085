/*
 * Starts a Java program from a configuration file and reports failures in alerts.
 * CJavaThreadImpl::Launch drives the steps. Init picks the first candidate file that exists and
 * loads it into m_conf. Launch then sets the working folder, lets the platform hook run, and loads
 * the runtime through CMacJreLoader. It creates the virtual machine with the class path, the
 * configured options and two hooks, and calls the main class's static main. The arguments passed
 * to main are the configured launch arguments followed by the process's own. Run ends the process
 * with status 0 on success and 1 on any failure.
 */
#include "JreStarter/src/JreStarter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "JreStarter/src/JreLoader.h"
#include "JreStarter/src/SystemUtils.h"
#include "jnihelpers/JniHelpers.h"
#include "jnihelpers/Throwable.h"
#include "opl/encode/StrConv.h"
#include "opl/encode/linux/CFStringConv.h"
#include "opl/system/io/File.h"
#include "opl/system/io/FsUtils.h"
#include "platform/alerts/Alerts.h"

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

void CCocoaUI::ShowErrorMessage(const CStrW& title, const CStrW& text)
{
    // Both handles start null, so the releases below touch only what was created. A conversion
    // that throws is caught into rc rather than leaving the function.
    CFStringRef cfTitle = nullptr;
    CFStringRef cfText = nullptr;
    RetCodeFull rc;
    try {
        rc = opl::CCFStringConv::CStrW2CFString(title, &cfTitle);
        if (rc.Succeeded()) {
            rc = opl::CCFStringConv::CStrW2CFString(text, &cfText);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        platform::alerts::ShowAlert(platform::alerts::AlertLevel::Stop, cfTitle, cfText);
    }
    if (cfTitle != nullptr) {
        CFRelease(cfTitle);
    }
    if (cfText != nullptr) {
        CFRelease(cfText);
    }
}

CJreStarter::CJreStarter(const CStrW& exeDir)
    : m_conf(exeDir), m_platformOps(std::make_unique<CMacOps>()), m_exeDir(exeDir)
{
}

namespace {

// One line of the alert for a candidate that could not be opened: its path and why.
void AddUnusable(RetCodeFull& rc, const CStrW& path, const RetCodeFull& failed)
{
    // A candidate rejected as not a regular file gets this text whatever system number it carries.
    if (failed == O_E_BAD_TYPE) {
        rc.AddInfoW(L"%ls: not a regular file", path.Get());
        return;
    }
    // Common causes get short texts; any other number is described by strerror_r.
    switch (failed.SysNum()) {
    case ENOENT:
        rc.AddInfoW(L"%ls: not found", path.Get());
        break;
    case EACCES:
        rc.AddInfoW(L"%ls: permission denied", path.Get());
        break;
    case ELOOP:
        rc.AddInfoW(L"%ls: a link loop", path.Get());
        break;
    default: {
        char buffer[256];
        // The GNU strerror_r may return a static text instead of filling the buffer.
        const char* text = ::strerror_r(failed.SysNum(), buffer, sizeof(buffer));
        // %s takes whichever text strerror_r returned, whether it is the buffer or a static
        // string.
        rc.AddInfoW(L"%ls: %s", path.Get(), text);
        break;
    }
    }
}

// Why a path that stat could not examine does not count as there: the cause that stat gives.
int WhyMissing(const CStrW& path)
{
    CStrA utf8;
    // A path that cannot become UTF-8 cannot be passed to stat, so EINVAL stands for it.
    if (opl::CStrConv::UtfWToUtf8(path, utf8).Failed()) {
        return EINVAL;
    }
    struct stat st;
    // If stat succeeds although Exists said no, ENOENT is reported. Otherwise stat's own errno
    // tells why, such as EACCES for a folder that cannot be searched.
    return ::stat(utf8.Get(), &st) == 0 ? ENOENT : errno;
}

} // namespace

RetCodeFull CJreStarter::Init(std::vector<CStrW>& candidates)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::Init", rc);
    std::vector<RetCodeFull> failures;
    // Each candidate visited adds exactly one entry to failures until the loop returns or breaks,
    // so failures[i] belongs to candidates[i] below. Example: with A missing and B a folder, the
    // alert gets lines for A and B, and C is never tried.
    for (const CStrW& candidate : candidates) {
        if (opl::system::io::CFile::Exists(candidate) != O_S_OK) {
            RetCodeFull missing;
            missing.SetSysErr(WhyMissing(candidate));
            failures.push_back(std::move(missing));
            continue;
        }
        // The first file that exists is the configuration, whatever it is: one that cannot be
        // opened fails the start rather than let another file stand in for it.
        RetCodeFull loaded = Init(candidate);
        // Success and every other failure, such as O_E_INVALID_DATA, end the search here.
        if (loaded != O_E_NOT_OPEN && loaded != O_E_BAD_TYPE) {
            return loaded;
        }
        failures.push_back(std::move(loaded));
        break;
    }
    // Reached when every candidate was missing or the first existing one could not be opened. With
    // no candidates at all, the code carries no lines.
    rc.Set(O_E_NOT_OPEN).AddInfo("File must be opened.");
    for (size_t i = 0; i < failures.size(); ++i) {
        AddUnusable(rc, candidates[i], failures[i]);
    }
    return rc;
}

RetCodeFull CJreStarter::Init(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::Init", rc);
    std::vector<JreCfgError> errors;
    rc = m_conf.LoadConfig(path, &errors);
    // Only content problems are shown here, one line per entry; the failure is still returned to
    // the caller.
    if (rc == O_E_INVALID_DATA) {
        CStrW lines;
        CJreConf::FormatSyntaxErrMsg(errors, lines);
        CCocoaUI::ShowErrorMessage(CStrW(L"Error"), CStrW(L"Invalid configuration file: \n") + lines);
    }
    return rc;
}

RetCodeFull CJreStarter::Launch(const std::vector<CStrW>& args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::Launch", rc);
    rc = SetCurrentDirectory();
    if (rc.Succeeded()) {
        rc = LaunchJVM(args);
    }
    return rc;
}

RetCodeFull CJreStarter::SetCurrentDirectory()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::SetCurrentDirectory", rc);
    // The executable's folder is set first, so a relative configured folder is taken from there.
    // An empty configured folder leaves the executable's folder in place.
    rc = opl::system::utils::CFsUtilsBase::SetCurrentDir(m_exeDir);
    if (rc.Succeeded() && !m_conf.GetCurrentDir().IsEmpty()) {
        rc = opl::system::utils::CFsUtilsBase::SetCurrentDir(m_conf.GetCurrentDir());
    }
    return rc;
}

namespace {

// A writable array is needed because optionString is char*, not const char*.
char kNoText[] = ""; // an empty option, which the list may hold as no text at all

// Set while JNI_CreateJavaVM runs: a virtual machine that ends the process then (an option it
// cannot start with, such as too small a heap) never returns to the launch to show its alert.
std::atomic<bool> s_creatingJvm{false};

void ShowEndedWhileStarting(const RetCodeFull& rc)
{
    // exchange clears the flag as it reads it, so only the first hook call during creation shows
    // an alert and later calls show none.
    if (s_creatingJvm.exchange(false)) {
        CCocoaUI::ShowErrorMessage(CStrW(L"Critical Error"),
                                   CStrW(L"Critical error during execution:\n") + CStrW(rc.Dump()));
    }
}

// The virtual machine's exit and abort hooks; after they return it ends the process itself.
void JNICALL OnJvmExit(jint code)
{
    RetCodeFull rc(O_E_FAILURE);
    rc.AddInfo("Starting Java Virtual Machine failed: it ended the process with status %d", static_cast<int>(code));
    ShowEndedWhileStarting(rc);
}

void JNICALL OnJvmAbort()
{
    RetCodeFull rc(O_E_FAILURE);
    rc.AddInfo("Starting Java Virtual Machine failed: it aborted the process");
    ShowEndedWhileStarting(rc);
}

} // namespace

void CJreStarter::PrepareJVMArguments(std::vector<CStrA>& options, JavaVMInitArgs& args)
{
    for (size_t i = 0; i < options.size(); ++i) {
        // Each optionString points into options, so options must stay alive and unchanged until
        // JNI_CreateJavaVM returns. args.options must hold at least options.size() entries.
        args.options[i].optionString = options[i].Get() != nullptr ? options[i].Get() : kNoText;
        args.options[i].extraInfo = nullptr;
    }
    args.version = JNI_VERSION_1_6;
    args.nOptions = static_cast<jint>(options.size());
    // Unrecognized options starting with "-X" or "_" are then skipped instead of failing creation.
    args.ignoreUnrecognized = JNI_TRUE;
}

RetCodeFull CJreStarter::LaunchJVM(const std::vector<CStrW>& args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::LaunchJVM", rc);
    if (m_platformOps) {
        // The platform step can refuse the launch before any runtime is looked for.
        rc = m_platformOps->PreJVMLaunched(m_conf);
        if (rc.Failed()) {
            return rc;
        }
    }
    CMacJreLoader loader;
    JniCreateJavaVMFn create = nullptr;
    rc = loader.Load(m_conf);
    if (rc.Succeeded()) {
        // GetJniCreateJVM fails until Load has recorded a lookup, hence this order.
        rc = loader.GetJniCreateJVM(create);
    }
    std::vector<CStrA> options;
    if (rc.Succeeded()) {
        rc = m_conf.GetOptions(options);
    }
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (rc.Succeeded()) {
        // The hooks come after the configured options, so that no configured one replaces them.
        std::vector<JavaVMOption> optionArray(options.size() + 2);
        JavaVMInitArgs initArgs{};
        initArgs.options = optionArray.data();
        PrepareJVMArguments(options, initArgs);
        static char exitHook[] = "exit";
        static char abortHook[] = "abort";
        // The JNI "exit" and "abort" options pass the hook address in extraInfo. Example: three
        // configured options fill indexes 0 to 2, the hooks take 3 and 4, and nOptions goes from 3
        // to 5.
        optionArray[options.size()] = {exitHook, reinterpret_cast<void*>(&OnJvmExit)};
        optionArray[options.size() + 1] = {abortHook, reinterpret_cast<void*>(&OnJvmAbort)};
        initArgs.nOptions += 2;
        // The flag covers only the creation call, so a process end later, in main, shows no alert
        // from the hooks.
        s_creatingJvm = true;
        jint created = create(&vm, reinterpret_cast<void**>(&env), &initArgs);
        s_creatingJvm = false;
        if (created != JNI_OK) {
            rc = O_E_FAILURE;
            rc.AddInfo("Starting Java Virtual Machine failed with error code: %d", static_cast<int>(created));
            // Clearing these skips the destroy step below for a machine that never started.
            vm = nullptr;
            env = nullptr;
        }
    }
    if (rc.Succeeded() && env != nullptr) {
        rc = CallMain(env, args);
    }
    if (vm != nullptr) {
        // This runs whenever creation succeeded, including after CallMain failed.
        vm->DetachCurrentThread();
        vm->DestroyJavaVM();
    }
    return rc;
}

RetCodeFull CJreStarter::CallMain(JNIEnv* env, const std::vector<CStrW>& args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreStarter::CallMain", rc);
    const char* mainClassName = m_conf.GetMainClass().Get();
    jclass mainClass = env->FindClass(mainClassName);
    if (mainClass == nullptr) {
        // A failed FindClass leaves a pending exception; it is cleared so that later JNI calls are
        // allowed.
        env->ExceptionClear();
        rc = O_E_FAILURE;
        rc.AddInfo("Class %s not found", mainClassName);
        return rc;
    }
    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr) {
        env->ExceptionClear();
        rc = O_E_FAILURE;
        rc.AddInfo("Main method not found");
        return rc;
    }
    std::vector<CStrW> list;
    // Configured launch arguments come first in main's array, and the process's own arguments
    // follow them.
    rc = CMacSystemUtils<std::vector<CStrW>>::ParseCmd(m_conf.GetLaunchArgs(), list);
    if (rc.Failed()) {
        return rc;
    }
    list.insert(list.end(), args.begin(), args.end());
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array =
        stringClass != nullptr ? env->NewObjectArray(static_cast<jsize>(list.size()), stringClass, nullptr) : nullptr;
    // The loop stops at the first string that cannot be made, and the null array routes it to the
    // failure below. Each local reference is deleted at once, so a long list does not fill the
    // local reference table.
    for (size_t i = 0; array != nullptr && i < list.size(); ++i) {
        jstring text = jnih::CJniHelper::CStrW2JString(env, list[i]);
        if (text == nullptr) {
            array = nullptr;
            break;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
        env->DeleteLocalRef(text);
    }
    if (array == nullptr) {
        // Out of Java memory while building the array: main never ran.
        env->ExceptionClear();
        rc = O_E_FAILURE;
        rc.AddInfo("The arguments of the main method could not be built");
        return rc;
    }
    // main runs on this thread. An exception it throws stays pending and is read just after it
    // returns.
    env->CallStaticVoidMethod(mainClass, mainMethod, array);
    opl::CSimpleSmartPtrT<jnih::CThrowable> thrown(jnih::CThrowable::ExceptionOccurred(env));
    if (!thrown.IsNull()) {
        env->ExceptionClear();
        CStrW description;
        // If the description cannot be read, that failure is returned instead.
        rc = thrown->GetDescription(description);
        if (rc.Succeeded()) {
            rc = O_E_FAILURE;
            rc.AddInfoW(L"Main method throws:%ls", description.Get());
        }
    }
    return rc;
}

int CJavaThreadImpl::Launch()
{
    RetCodeFull rc;
    CJreStarter starter(m_exeDir);
    if (m_candidates.empty()) {
        // No candidates gives a plain failure rather than Init's empty not-open list.
        rc = O_E_FAILURE;
    }
    if (rc.Succeeded()) {
        rc = starter.Init(m_candidates);
    }
    if (rc.Succeeded()) {
        rc = starter.Launch(m_args);
    }
    if (rc.Succeeded()) {
        return 0;
    }
    // O_E_CANCELLED ends with status 1 and no alert. SetJre returns it when no runtime was found
    // and none was asked for.
    if (rc == O_E_CANCELLED) {
        return 1;
    }
    // An ErrMsg header, such as SetJre sets for a missing version, replaces the dump as the alert
    // text.
    CStrW text = rc.GetHeader(CStrW(L"ErrMsg"));
    if (text.IsEmpty()) {
        text = CStrW(L"Critical error during execution:\n") + CStrW(rc.Dump());
    }
    CCocoaUI::ShowErrorMessage(CStrW(L"Critical Error"), text);
    return 1;
}

RetCodeFull CJavaThreadImpl::Run(const opl::CRunnableContext& /*context*/)
{
    // std::exit ends the whole process with Launch's status, so Run never returns.
    std::exit(Launch());
}
