#pragma once
// The endpoint addresses of the agent and the drive service of the user who runs this
// process: "localsocket:///tmp/.<login name>.<endpoint word>".

#include <wchar.h>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace odng {
namespace ipc {

class CIpcAddressBuilder {
public:
    // "/tmp/." followed by the login name of the process's real user id. On failure the
    // output keeps its old value.
    static opl::RetCodeFull GetLsockPath(opl::CStrW* path);

    // The local-socket address of the endpoint word (as "odagent" or "odservice") for the
    // real user. On failure the output keeps its old value. The login name is looked up
    // anew on every call; both functions may be called from any thread.
    static opl::RetCodeFull GetIpcAdressForUserSession(const wchar_t* service, opl::CStrW* address);
};

} // namespace ipc
} // namespace odng
