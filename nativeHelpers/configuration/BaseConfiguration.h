#pragma once
// The options app's fixed locations and user-interface language: the key-value file that the
// Java client keeps below the user's home folder (keys logpath, language, country; the first
// occurrence of a key counts), the default log folder, and the installed Java client's library,
// resource and language-file paths. Nothing is cached: the key-value file is read on every call.

#include <map>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace odngNativeHelpers {

// All static; main thread; no state between calls except the test-only install root.
class CBaseConfiguration {
public:
    typedef std::multimap<opl::CStrW, opl::CStrW> KeyValueMap;

    // These append to the string.
    static opl::RetCodeFull GetUserHome(opl::CStrW& path);
    static opl::RetCodeFull GetKeyValueConfigPath(opl::CStrW& path);
    static opl::RetCodeFull GetUILanguage(opl::CStrW& language);
    static opl::RetCodeFull GetNativeLibDir(opl::CStrW& path);
    static opl::RetCodeFull GetResourceDir(opl::CStrW& path);
    static opl::RetCodeFull GetEditionResourceDir(opl::CStrW& path);
    static opl::RetCodeFull GetMasterLangFile(opl::CStrW& path);
    static opl::RetCodeFull GetPlatformMasterLangFile(opl::CStrW& path);
    static opl::RetCodeFull GetEditionLangFile(opl::CStrW& path);
    static opl::RetCodeFull GetPlatformEditionLangFile(opl::CStrW& path);

    // A key with a value that holds a NUL is left out, with all its values, and named in an info
    // line "The value of <key> holds a NUL character" of the success.
    static opl::RetCodeFull GetKeyValueConfigMap(KeyValueMap& map);
    // These replace the string's content.
    static opl::RetCodeFull GetLogPath(opl::CStrW& path);
    static opl::RetCodeFull GetDefaultLogPath(opl::CStrW& path);
    static opl::RetCodeFull GetDefaultUILanguage(opl::CStrW& language);

    // The four language files and the language; the language falls back to the default.
    static opl::RetCodeFull GetUILanguageInfo(opl::CStrW& master, opl::CStrW& platformMaster, opl::CStrW& edition,
                                              opl::CStrW& platformEdition, opl::CStrW& language);

    // Test-only: the Java client's application folder in place of the built-in one (null: the
    // built-in one again).
    static void SetInstallRootForTests(const wchar_t* root);
};

class CConfiguration {
public:
    // The log folder with "OplLog.ini" appended; ask only after GetLogPath succeeded.
    static opl::CStrW OplLogCfgFile();
};

} // namespace odngNativeHelpers
