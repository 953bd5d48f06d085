/*
 * Carries out the script commands and properties the options app serves. Each command logs its
 * arguments, without the Auth value and with user-info removed from the URL. It then converts its
 * text arguments to wide strings, fetches the drive control from CIpcMainService and makes one
 * remote call through RemoteCall. Each step runs only while the RetCodeFull of the earlier steps
 * has succeeded, so the first failure is the one logged, and the command returns its failure
 * value. DeclareDriveOptionsScripting registers four commands with their factories and argument
 * keys, and five properties that query CIpcMainService each time they are read.
 */
#include "ui/mac/DriveOptions/app/ScriptCommands.h"

#include <exception>
#include <memory>

#include "ipc/Core/IpcException.h"
#include "nativeHelpers/IpcService/RemoteCall.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "opl/encode/StrConv.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/launchservices/LaunchServices.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
#include "ui/mac/DriveOptions/IpcMainService.h"
#include "ui/mac/DriveOptions/Utf8Text.h"

namespace driveoptions {

namespace {

using opl::CStrW;
using opl::RetCodeFull;
using platform::scripting::CScriptCommand;
using platform::scripting::ScriptValue;
namespace sev = opl::system::log;

// The mount command's answer on any failure; a successful mount answers 0.
constexpr int kMountFailed = 32767;
// The secret's key, which LogPrologue leaves out of the log.
constexpr char kAuthKey[] = "Auth";

// The failure's dump converted to UTF-8 for the log.
std::string DumpText(const RetCodeFull& rc)
{
    return Utf8Of(CStrW(rc.Dump()));
}

// The value under key converted to a wide string; absent gives an empty string.
RetCodeFull TextArgument(const CScriptCommand& command, const char* key, CStrW& out)
{
    RetCodeFull rc;
    const auto found = command.EvaluatedArguments().find(key);
    if (found == command.EvaluatedArguments().end()) {
        return rc;
    }
    const std::string* text = std::get_if<std::string>(&found->second);
    // A value that is present but boolean fails with an invalid-parameter code that names the key.
    if (text == nullptr) {
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s is not a text", key);
    }
    return opl::CStrConv::Utf8ToUtfW(opl::CStrA(text->c_str()), out);
}

// Unlike the keyed arguments, the direct parameter is required: without it the command fails.
RetCodeFull DirectUrl(const CScriptCommand& command, CStrW& out)
{
    RetCodeFull rc;
    if (!command.DirectParameter()) {
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s", "the direct parameter (the URL) is missing");
    }
    return opl::CStrConv::Utf8ToUtfW(opl::CStrA(command.DirectParameter()->c_str()), out);
}

using odng::ipc::RemoteCall;

// The shared start of every command: its name and its arguments, the URL without user-info and
// the arguments without "Auth".
void LogPrologue(const CScriptCommand& command)
{
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevInfo, "%s performDefaultImplementation start",
                  command.ClassName().c_str());
    const std::string direct = command.DirectParameter() ? WithoutUserInfo(*command.DirectParameter()) : "";
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevDetail, "The direct parameter is: '%s'", direct.c_str());
    std::string others;
    for (const auto& [key, value] : command.EvaluatedArguments()) {
        if (key == kAuthKey) {
            continue;
        }
        others += others.empty() ? "" : "; ";
        // Boolean values are logged as 1 or 0; every other value is logged in quotes.
        if (const bool* flag = std::get_if<bool>(&value)) {
            others += key + " = " + (*flag ? "1" : "0");
        } else {
            others += key + " = \"" + std::get<std::string>(value) + "\"";
        }
    }
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevDetail, "The other parameters are: '%s'", others.c_str());
}

using SpDriveControl = opl::CSimpleSmartPtrT<CIpcMainService::OlvaneDriveControl>;

// Unmount and busy test: the agent's boolean, false on a failure.
template <class FAsk>
ScriptValue VolumeQuery(const CScriptCommand& command, const char* operation, FAsk&& ask)
{
    LogPrologue(command);
    CStrW connectionName;
    CStrW mountPath;
    RetCodeFull rc = TextArgument(command, "ConnectionName", connectionName);
    if (rc.Succeeded()) {
        rc = TextArgument(command, "MountPath", mountPath);
    }
    SpDriveControl control;
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetDriveControl(control);
    }
    // The agent's byte becomes true when nonzero. A failure also answers false, so a false alone
    // does not show which of the two happened.
    unsigned char answer = 0;
    if (rc.Succeeded()) {
        rc = RemoteCall([&] {
            answer = ask(*control, connectionName, mountPath);
        });
    }
    if (rc.Failed()) {
        const std::string dump = DumpText(rc);
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "%s error: %s", operation, dump.c_str());
        return false;
    }
    return answer != 0;
}

// The agent's answer as a URL: an address when it has "://", else a file URL of the path. An
// answer holding a NUL is refused: cut there, it would name another file.
bool OpenResolved(const CStrW& resolved)
{
    // NUL is checked on the UTF-8 text because CFStringCreateWithCString would stop at the first
    // NUL.
    const std::string text = Utf8Of(resolved);
    if (text.find('\0') != std::string::npos) {
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "%s",
                      "ConnectAndOpenUrlCommand error: resolveLocalFilePathByUrl returns a path with a NUL");
        return false;
    }
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    if (string == nullptr) {
        return false;
    }
    CFURLRef url = text.find("://") != std::string::npos
                       ? CFURLCreateWithString(nullptr, string, nullptr)
                       : CFURLCreateWithFileSystemPath(nullptr, string, kCFURLPOSIXPathStyle, false);
    CFRelease(string);
    if (url == nullptr) {
        return false;
    }
    const int status = platform::launchservices::OpenURL(url);
    CFRelease(url);
    // True only when Launch Services reports kOpened.
    return status == platform::launchservices::kOpened;
}

// The factory given to DeclareCommand; it creates a fresh command object per request.
template <class TCommand>
std::unique_ptr<CScriptCommand> Make()
{
    return std::make_unique<TCommand>();
}

} // namespace

std::string WithoutUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start || (end != std::string::npos && at > end)) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

ScriptValue MountDriveCommand::performDefaultImplementation()
{
    LogPrologue(*this);
    CStrW url, userName, auth, workDir, mountPath;
    RetCodeFull rc = DirectUrl(*this, url);
    // Reads the four keyed texts in order, skipping the rest after the first failure; absent keys
    // stay empty.
    for (const auto& [key, out] : {std::pair<const char*, CStrW*>{"Username", &userName},
                                   {kAuthKey, &auth},
                                   {"WorkingDir", &workDir},
                                   {"MountPath", &mountPath}}) {
        if (rc.Succeeded()) {
            rc = TextArgument(*this, key, *out);
        }
    }
    int options = 0;
    // Option value 2 is set only when DisplayFinderWindow is present as a boolean true. A text
    // value leaves it 0.
    const auto display = EvaluatedArguments().find("DisplayFinderWindow");
    if (display != EvaluatedArguments().end() && std::get_if<bool>(&display->second) != nullptr &&
        std::get<bool>(display->second)) {
        options = 2;
    }
    SpDriveControl control;
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetDriveControl(control);
    }
    if (rc.Succeeded()) {
        rc = RemoteCall([&] {
            opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::api::MountResult> result =
                control->mountVolumeExt(CStrW(L""), url, userName, CStrW(L""), mountPath, CStrW(L"Medium"), options,
                                        workDir, auth, CStrW(L"DISCONNECTED"));
            // A missing result, or one that reports no success, is thrown as a failure, with the
            // agent's error message added when a result exists.
            if (!result.IsValid() || result->isSuccess() == 0) {
                RetCodeFull failed;
                failed.Set(O_E_FAILURE).AddInfo("%s", "mountVolumeExt mountResult contains failure");
                if (result.IsValid()) {
                    const std::string message = Utf8Of(result->getErrorMsg());
                    failed.AddInfo("%s", message.c_str());
                }
                throw failed;
            }
        });
    }
    if (rc.Failed()) {
        const std::string dump = DumpText(rc);
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "mountVolumeExt error: %s", dump.c_str());
        return kMountFailed;
    }
    return 0;
}

ScriptValue UnmountDriveCommand::performDefaultImplementation()
{
    return VolumeQuery(*this, "unmountDrive", [](auto& control, const CStrW& name, const CStrW& path) {
        return control.unmountDrive(name, path);
    });
}

ScriptValue IsBusyDriveCommand::performDefaultImplementation()
{
    return VolumeQuery(*this, "isVolumeBusy", [](auto& control, const CStrW& name, const CStrW& path) {
        return control.isVolumeBusy(name, path);
    });
}

ScriptValue ConnectAndOpenUrlCommand::performDefaultImplementation()
{
    LogPrologue(*this);
    CStrW url, userName, auth;
    RetCodeFull rc = DirectUrl(*this, url);
    if (rc.Succeeded()) {
        rc = TextArgument(*this, "Username", userName);
    }
    if (rc.Succeeded()) {
        rc = TextArgument(*this, kAuthKey, auth);
    }
    SpDriveControl control;
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetDriveControl(control);
    }
    CStrW resolved;
    if (rc.Succeeded()) {
        rc = RemoteCall([&] {
            resolved = control->resolveLocalFilePathByUrl(url, userName, auth);
        });
    }
    // An empty path from the agent counts as a failure, although the call itself succeeded.
    if (rc.Succeeded() && resolved.Length() == 0) {
        rc.Set(O_E_FAILURE).AddInfo("%s", "resolveLocalFilePathByUrl returns empty path");
    }
    if (rc.Failed()) {
        const std::string dump = DumpText(rc);
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "ConnectAndOpenUrlCommand error: %s", dump.c_str());
        return false;
    }
    // The answer is whether the resolved address or path was opened.
    return OpenResolved(resolved);
}

void DeclareDriveOptionsScripting(platform::scripting::CScriptingDefinition& definition)
{
    // Each command is declared with its factory and its argument keys; DisplayFinderWindow is
    // listed apart from the text keys.
    definition.DeclareCommand(
        "MountDriveCommand",
        {Make<MountDriveCommand>, {"Username", "Auth", "WorkingDir", "MountPath"}, {"DisplayFinderWindow"}});
    definition.DeclareCommand("UnmountDriveCommand", {Make<UnmountDriveCommand>, {"ConnectionName", "MountPath"}, {}});
    definition.DeclareCommand("IsBusyDriveCommand", {Make<IsBusyDriveCommand>, {"ConnectionName", "MountPath"}, {}});
    definition.DeclareCommand("ConnectAndOpenUrlCommand", {Make<ConnectAndOpenUrlCommand>, {"Username", "Auth"}, {}});
    // Each property is computed again from CIpcMainService at every read, not cached.
    definition.DeclareProperty("isClientRunning", [] {
        return ScriptValue(CIpcMainService::IsDriverRunning());
    });
    definition.DeclareProperty("isMattachAvailable", [] {
        return ScriptValue(CIpcMainService::IsMattachAvailable());
    });
    definition.DeclareProperty("isServiceReady", [] {
        return ScriptValue(CIpcMainService::IsServiceReady());
    });
    definition.DeclareProperty("isMountDriveAvailable", [] {
        return ScriptValue(CIpcMainService::IsMountDriveAvailable());
    });
    definition.DeclareProperty("clientVersion", [] {
        return ScriptValue(CIpcMainService::ClientVersion());
    });
}

} // namespace driveoptions
