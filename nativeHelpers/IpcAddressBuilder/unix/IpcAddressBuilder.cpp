#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "opl/encode/StrConv.h"

namespace odng {
namespace ipc {

namespace {

// The login name of the real user id, UTF-8, or false when there is no entry or no name.
// getpwuid_r with an own buffer, since getpwuid's shared entry is not safe between threads.
bool LoginNameOfRealUser(opl::CStrA* name)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
    // A name service that wants more than this has no sane entry.
    constexpr size_t kMaxBuffer = 1024 * 1024;
    std::vector<char> buffer(size);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) {
            continue;
        }
        if (error == ERANGE && buffer.size() < kMaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
            return false;
        }
        return name->Set(found->pw_name);
    }
}

} // namespace

opl::RetCodeFull CIpcAddressBuilder::GetLsockPath(opl::CStrW* path)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcAddressBuilder::GetLsockPath", rc);
    // A literal, not a static made at the first call and destroyed at exit: a child forked amid
    // that making would wait for it for ever, and a call still running while the process exits
    // would read it as it goes.
    constexpr const wchar_t* kSocketBase = L"/tmp/.";

    opl::CStrA loginName;
    if (!LoginNameOfRealUser(&loginName)) {
        rc.Set(O_E_FAILURE).AddInfo("Failed to get login name");
        return rc;
    }
    opl::CStrW wideName;
    rc = opl::CStrConv::Utf8ToUtfW(loginName, wideName);
    if (rc.Failed()) {
        return rc;
    }
    opl::CStrW built(kSocketBase);
    built.Append(wideName);
    *path <<= built;
    return rc;
}

opl::RetCodeFull CIpcAddressBuilder::GetIpcAdressForUserSession(const wchar_t* service, opl::CStrW* address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcAddressBuilder::GetIpcAdressForUserSession", rc);
    opl::CStrW formatted;
    try {
        opl::CStrW socketPath;
        rc = GetLsockPath(&socketPath);
        if (rc.Succeeded() && !formatted.Format(L"%ls%ls.%ls", oipc::IPC_LOCAL_SOCKET_PREFIX.Get(), socketPath.Get(),
                                                service != nullptr ? service : L"")) {
            rc.Set(O_E_FAILURE).AddInfo("Failed to format the address");
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        *address <<= formatted;
    }
    return rc;
}

} // namespace ipc
} // namespace odng
