#pragma once
// The options app's script commands (mount, unmount, busy test, connect and open) and its five
// application properties, declared in a scripting definition. Each command converts its
// arguments, makes one call on the agent's drive control, logs and answers a value; the value of
// "Auth" is never written to the log. Main thread.

#include <string>

#include "platform/scripting/Scripting.h"

namespace driveoptions {

class MountDriveCommand : public platform::scripting::CScriptCommand {
public:
    // 0 for a successful mount, 32767 for any failure.
    platform::scripting::ScriptValue performDefaultImplementation() override;
};

class UnmountDriveCommand : public platform::scripting::CScriptCommand {
public:
    platform::scripting::ScriptValue performDefaultImplementation() override;
};

class IsBusyDriveCommand : public platform::scripting::CScriptCommand {
public:
    platform::scripting::ScriptValue performDefaultImplementation() override;
};

class ConnectAndOpenUrlCommand : public platform::scripting::CScriptCommand {
public:
    platform::scripting::ScriptValue performDefaultImplementation() override;
};

// The four command classes with their keys, and the properties isClientRunning,
// isMattachAvailable, isServiceReady, isMountDriveAvailable and clientVersion.
void DeclareDriveOptionsScripting(platform::scripting::CScriptingDefinition& definition);

// The URL without the user-info of its authority ("https://u:p@h/x" gives "https://h/x").
std::string WithoutUserInfo(const std::string& url);

} // namespace driveoptions
