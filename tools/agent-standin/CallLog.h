#pragma once
// The stand-in's record of what reached it, one line per event, for tests to read back:
//
//     odagent connect
//     odagent call OlvaneDriveControl isVolumeBusy_string_string ["team","/Volumes/team"]
//     odservice call SharemarkService ActivateSharemark_string_string_string ["https://x/a","bob","***"]
//     odagent callback CloseListener closeDialogRequest []
//
// The arguments are a JSON array in wire order; secrets are written as "***" by the callers.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "opl/errinfo/RetCode.h"

namespace agentstandin {

// Threads: any; m_Lock guards m_pFile and keeps the lines whole.
class CCallLog {
public:
    // The placeholder written in place of an auth value or password.
    static constexpr const char* kSecret = "***";

    CCallLog() = default;
    ~CCallLog();
    CCallLog(const CCallLog&) = delete;
    CCallLog& operator=(const CCallLog&) = delete;

    // "" logs nothing, "-" to standard error, anything else appends to that file (made with
    // mode 0600).
    opl::RetCodeFull Open(const std::string& target);

    void Connect(const char* endpoint);
    void Call(const char* endpoint, const char* interfaceName, const char* wireName, const nlohmann::json& args);
    void Callback(const char* endpoint, const char* interfaceName, const char* wireName, const nlohmann::json& args);

private:
    void Write(const std::string& line);

    std::mutex m_Lock;
    FILE* m_pFile = nullptr; // guarded by m_Lock
    bool m_bOwned = false;   // guarded by m_Lock
};

} // namespace agentstandin
