#pragma once

// The interfaces of the translation library I18n.so. A caller opens the library, looks up
// "GetInitializer", asks the initializer for the translator of its instance id and keeps it;
// the library owns every translator. The translator is always an FI18nMac: hold it as one
// (static_cast from FI18n*) to reach the CoreFoundation twins.

#include <cstdarg>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"
#include "platform/corefoundation/CFString.h"

namespace I18n {

// What Translate does with a text that starts with a string id ("_id_Default text").
enum tagTranslateAction : int {
    TranslateActionTranslate = 0,   // the translation of the id, or the default text
    TranslateActionDefaultText = 1, // the default text
    TranslateActionId = 2,          // the id alone
};

// Every translated text passes the filter; the translator owns it.
class FI18NFilter {
public:
    virtual void PreTranslate(opl::CStrW& text) = 0;
    virtual void PostTranslate(opl::CStrW& text) = 0;
    virtual ~FI18NFilter() = default;
};

class FI18n {
public:
    // Deletes the filter attached before; null detaches. Not while another thread translates.
    virtual void AttachFilter(FI18NFilter* filter) = 0;
    virtual opl::RetCodeFull LoadLangFiles(const opl::CStrW& master, const opl::CStrW& platformMaster,
                                           const opl::CStrW& edition, const opl::CStrW& platformEdition,
                                           const opl::CStrW& language, bool failIfEditionNotPresent) = 0;
    // printf-style formats whose translations place the arguments with {0}, {1}, ...
    virtual opl::RetCodeFull Print(opl::CStrW& out, const wchar_t* format, ...) = 0;
    virtual opl::RetCodeFull Print2(opl::CStrW& out, const wchar_t* format, va_list args) = 0;
    virtual opl::RetCodeFull Translate(opl::CStrW& text, tagTranslateAction action) = 0;
    virtual void Clear() = 0;
    virtual ~FI18n() = default;
};

// The same operations over CoreFoundation strings: 0 on success, -1 on failure (the failure
// is logged). An output pointer must point to a null string; the new string is the caller's.
class FI18nMacNonOpl {
public:
    virtual int LoadLangFiles(CFStringRef master, CFStringRef platformMaster, CFStringRef edition,
                              CFStringRef platformEdition, CFStringRef language, bool failIfEditionNotPresent) = 0;
    virtual int Print(CFStringRef* out, const wchar_t* format, ...) = 0;
    virtual int Print2(CFStringRef* out, const wchar_t* format, va_list args) = 0;
    // On success releases the caller's *text and stores the translation; on failure *text stays.
    virtual int Translate(CFStringRef* text, tagTranslateAction action) = 0;

protected:
    ~FI18nMacNonOpl() = default;
};

class FI18nMac : public FI18n, public FI18nMacNonOpl {
public:
    using FI18n::LoadLangFiles;
    using FI18n::Print;
    using FI18n::Print2;
    using FI18n::Translate;
    using FI18nMacNonOpl::LoadLangFiles;
    using FI18nMacNonOpl::Print;
    using FI18nMacNonOpl::Print2;
    using FI18nMacNonOpl::Translate;
};

struct CI18nInitArgs {
    unsigned int instanceId = 0;
    opl::CStrW libraryPath; // not read by the library
    opl::CStrW masterLangFile;
    opl::CStrW masterPlatformLangFile;
    opl::CStrW editionLangFile;
    opl::CStrW editionPlatformLangFile;
    opl::CStrW languageId; // such as "en_US"
    opl::CStrW logPath;    // log directory of the library's targets
    opl::CStrW logConfig;  // log configuration file; empty leaves the log settings alone
    bool failEditionNotPresent = false;
};

class FI18nInitializer {
public:
    virtual ~FI18nInitializer() = default;
    // The loaded translator of args.instanceId, created on the first call for the id.
    virtual opl::RetCodeFull InitializeInstance(const CI18nInitArgs& args, FI18n** out) = 0;
    // Deletes the initializer; its translators stay.
    virtual void ReleaseInitializer() = 0;
};

} // namespace I18n

// The one export looked up by name.
extern "C" {
typedef void (*PFN_GetInitializer)(I18n::FI18nInitializer** out);
}
inline constexpr char kI18nGetInitializerName[] = "GetInitializer";
