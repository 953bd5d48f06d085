/*
 * Resolves a host name to its canonical name through getaddrinfo, asking only for IPv4 results. A
 * resolver failure becomes a system error carrying the host and gai_strerror's text. The wide
 * variant converts to UTF-8, resolves, and converts the result back only on success.
 */
#include "opl/system/utils/ConvHost.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "opl/encode/StrConv.h"

namespace opl {

RetCodeFull CConvHost::GetPrimaryHostName(const CStrA& host, CStrA& canonical)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CConvHost::GetPrimaryHostName", rc);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    const int err = ::getaddrinfo(host.Get(), nullptr, &hints, &results);
    if (err != 0) {
        rc.SetSysErr(err);
        rc.AddInfo("getaddrinfo() for %s failed: %s", host.Get(), ::gai_strerror(err));
        return rc;
    }
    // Frees the result list on every return after a successful lookup.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(results, &::freeaddrinfo);
    // Only the first result's canonical name is used; with none, the output is empty.
    canonical = owned->ai_canonname != nullptr ? owned->ai_canonname : "";
    return rc;
}

RetCodeFull CConvHost::GetPrimaryHostNameW(const CStrW& host, CStrW& canonical)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CConvHost::GetPrimaryHostNameW", rc);
    CStrA hostUtf8;
    CStrConv::UtfWToUtf8(host, hostUtf8);
    CStrA canonicalUtf8;
    rc = GetPrimaryHostName(hostUtf8, canonicalUtf8);
    // On failure the caller's canonical string is left untouched.
    if (rc.Succeeded()) {
        CStrConv::Utf8ToUtfW(canonicalUtf8, canonical);
    }
    return rc;
}

} // namespace opl
