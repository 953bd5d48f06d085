#pragma once
// The options app's side of the translation library: the loader that opens I18n.so from the
// Java client's native library directory and obtains the translator, the process-wide holder of
// that translator, and the null translator used whenever the library cannot serve.

#include "I18n/src/I18n.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/log/Log.h"
#include "opl/types/Str.h"

namespace I18n {

// The app's log namespace of the binding; the library has its own of the same name.
OPL_LOG_DECLARE_PROVIDER("I18n")

// The current translator: set once during start-up, never replaced or deleted afterwards.
class CI18nInstHolder {
public:
    static FI18nMac*& GetInstance();
    // Test-only: empties the holder, deleting a null translator (a translator of the library
    // stays alive: the library owns it).
    static void ResetForTests();
};

// Answers every operation with success; a formatting call answers the source's default text
// with its arguments placed, so every text shows as "Close" rather than "_btnClose_Close".
class CI18nNull : public FI18nMac {
public:
    void AttachFilter(FI18NFilter* filter) override;
    opl::RetCodeFull LoadLangFiles(const opl::CStrW& master, const opl::CStrW& platformMaster,
                                   const opl::CStrW& edition, const opl::CStrW& platformEdition,
                                   const opl::CStrW& language, bool failIfEditionNotPresent) override;
    opl::RetCodeFull Print(opl::CStrW& out, const wchar_t* format, ...) override;
    opl::RetCodeFull Print2(opl::CStrW& out, const wchar_t* format, va_list args) override;
    opl::RetCodeFull Translate(opl::CStrW& text, tagTranslateAction action) override;
    void Clear() override;

    int LoadLangFiles(CFStringRef master, CFStringRef platformMaster, CFStringRef edition, CFStringRef platformEdition,
                      CFStringRef language, bool failIfEditionNotPresent) override;
    int Print(CFStringRef* out, const wchar_t* format, ...) override;
    int Print2(CFStringRef* out, const wchar_t* format, va_list args) override;
    int Translate(CFStringRef* text, tagTranslateAction action) override;
};

class CI18nHelper {
public:
    // dir, a "/" when dir is not empty and does not end with one, and "I18n.so".
    static opl::RetCodeFull GetI18nLibraryPath(const opl::CStrW& dir, opl::CStrW& path);
};

// Opens the library (for good), asks its initializer for the translator of args.instanceId and
// stores it in the holder; whatever fails, the holder ends up with a translator (the null one).
opl::RetCodeFull I18nInit(const CI18nInitArgs& args);

} // namespace I18n
