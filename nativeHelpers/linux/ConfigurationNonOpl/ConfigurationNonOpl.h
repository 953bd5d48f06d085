#pragma once
// The configuration helpers for the app's CoreFoundation side: the values of
// CBaseConfiguration handed out as new CoreFoundation strings. Each returns 0 on success and
// -1 on failure; every CFStringRef* must point to a null string on entry and receives a new
// string that the caller releases (also when a later step fails).

#include "platform/corefoundation/CFString.h"

namespace odngNativeHelpers {

class CConfigurationNonOpl {
public:
    static int GetUserHome(CFStringRef* home);
    static int GetNativeLibDir(CFStringRef* dir);
    static int GetUILanguageInfo(CFStringRef* master, CFStringRef* platformMaster, CFStringRef* edition,
                                 CFStringRef* platformEdition, CFStringRef* language);
    // Everything the translation library needs. instanceId and failEditionNotPresent are set
    // (to 1 and false) only when the language information was had.
    static int GetI18nGlobalInstanceConf(CFStringRef* master, CFStringRef* platformMaster, CFStringRef* edition,
                                         CFStringRef* platformEdition, CFStringRef* language, CFStringRef* logPath,
                                         CFStringRef* logConfig, unsigned int& instanceId, bool& failEditionNotPresent);
};

// "en_US" as a new string.
int GetDefaultUILanguage(CFStringRef* language);

} // namespace odngNativeHelpers
