#pragma once

// The CoreFoundation twins of the translator operations, over the wide-string operations of
// the engine (through the CoreFoundation stand-in on Linux).

#include "I18n/src/I18n.h"

namespace I18n {

class CI18nMacImpl : public FI18nMac {
public:
    using FI18nMac::LoadLangFiles;
    using FI18nMac::Print;
    using FI18nMac::Print2;
    using FI18nMac::Translate;

    int LoadLangFiles(CFStringRef master, CFStringRef platformMaster, CFStringRef edition, CFStringRef platformEdition,
                      CFStringRef language, bool failIfEditionNotPresent) override;
    int Print(CFStringRef* out, const wchar_t* format, ...) override;
    int Print2(CFStringRef* out, const wchar_t* format, va_list args) override;
    int Translate(CFStringRef* text, tagTranslateAction action) override;
};

} // namespace I18n
