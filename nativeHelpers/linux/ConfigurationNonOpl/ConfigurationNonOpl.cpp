/*
 * Hands configuration values from CBaseConfiguration out as CoreFoundation strings and reduces
 * each RetCodeFull to 0 for success or -1 for failure. ToCF does every conversion, and HandOut
 * serves single values. GetUILanguageInfo converts its five values in order, and
 * GetI18nGlobalInstanceConf builds on it with the log directory and the log configuration file.
 * Each chain stops at its first failing step, and outputs already filled stay filled.
 */
#include "nativeHelpers/linux/ConfigurationNonOpl/ConfigurationNonOpl.h"

#include "nativeHelpers/configuration/BaseConfiguration.h"
#include "opl/encode/linux/CFStringConv.h"

namespace odngNativeHelpers {

namespace {

using opl::CStrW;
using opl::RetCodeFull;

// The try ends in OPL_CATCH_TO_RETCODE(rc), so a failure thrown by the conversion is reported
// through rc instead of leaving the function.
RetCodeFull ToCF(const CStrW& text, CFStringRef* out)
{
    RetCodeFull rc;
    try {
        rc = opl::CCFStringConv::CStrW2CFString(text, out);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// One value computed into a fresh string, then handed out.
template <class FValue>
int HandOut(FValue value, CFStringRef* out)
{
    CStrW text;
    // When computing the value fails, no conversion is tried and out is left as it was.
    RetCodeFull rc = value(text);
    if (rc.Succeeded()) {
        rc = ToCF(text, out);
    }
    return rc.Succeeded() ? 0 : -1;
}

} // namespace

int CConfigurationNonOpl::GetUserHome(CFStringRef* home)
{
    return HandOut(CBaseConfiguration::GetUserHome, home);
}

int CConfigurationNonOpl::GetNativeLibDir(CFStringRef* dir)
{
    return HandOut(CBaseConfiguration::GetNativeLibDir, dir);
}

int CConfigurationNonOpl::GetUILanguageInfo(CFStringRef* master, CFStringRef* platformMaster, CFStringRef* edition,
                                            CFStringRef* platformEdition, CFStringRef* language)
{
    CStrW texts[5];
    RetCodeFull rc = CBaseConfiguration::GetUILanguageInfo(texts[0], texts[1], texts[2], texts[3], texts[4]);
    CFStringRef* const outs[5] = {master, platformMaster, edition, platformEdition, language};
    // Stops at the first failed conversion. For example, if edition fails, master and
    // platformMaster already hold new strings, while platformEdition and language stay unset.
    for (int at = 0; at < 5 && rc.Succeeded(); ++at) {
        rc = ToCF(texts[at], outs[at]);
    }
    return rc.Succeeded() ? 0 : -1;
}

int CConfigurationNonOpl::GetI18nGlobalInstanceConf(CFStringRef* master, CFStringRef* platformMaster,
                                                    CFStringRef* edition, CFStringRef* platformEdition,
                                                    CFStringRef* language, CFStringRef* logPath, CFStringRef* logConfig,
                                                    unsigned int& instanceId, bool& failEditionNotPresent)
{
    RetCodeFull rc;
    // A failed language lookup skips every later step and leaves instanceId and
    // failEditionNotPresent unwritten.
    if (GetUILanguageInfo(master, platformMaster, edition, platformEdition, language) == 0) {
        instanceId = 1;
        failEditionNotPresent = false;
    } else {
        rc.Set(O_E_FAILURE);
    }
    CStrW logDir;
    if (rc.Succeeded()) {
        rc = CBaseConfiguration::GetLogPath(logDir);
    }
    if (rc.Succeeded()) {
        // The log directory is converted before the file, so logConfig is only set when logPath
        // was.
        const CStrW logFile = CConfiguration::OplLogCfgFile();
        rc = ToCF(logDir, logPath);
        if (rc.Succeeded()) {
            rc = ToCF(logFile, logConfig);
        }
    }
    return rc.Succeeded() ? 0 : -1;
}

int GetDefaultUILanguage(CFStringRef* language)
{
    return HandOut(CBaseConfiguration::GetDefaultUILanguage, language);
}

} // namespace odngNativeHelpers
