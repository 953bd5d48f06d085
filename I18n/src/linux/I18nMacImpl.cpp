/*
 * Gives the CoreFoundation string faces of loading, printing and translating. Each converts its
 * CFString arguments to wide strings, calls the matching wide operation, converts the result back,
 * and answers 0, or -1 after logging the error. Exceptions become the returned code and are logged
 * the same way.
 */
#include "I18n/src/linux/I18nMacImpl.h"

#include "I18n/src/I18nLog.h"
#include "opl/encode/linux/CFStringConv.h"

namespace I18n {

using opl::CCFStringConv;
using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

namespace {

// The twins' answer: a failure is logged as an error and becomes -1.
int Answer(RetCodeFull& rc)
{
    if (rc.Succeeded())
        return 0;
    OPL_LOG_RC(I18n::CLogInternalProvider, opl::system::log::SevError, rc);
    return -1;
}

} // namespace

int CI18nMacImpl::LoadLangFiles(CFStringRef master, CFStringRef platformMaster, CFStringRef edition,
                                CFStringRef platformEdition, CFStringRef language, bool failIfEditionNotPresent)
{
    RetCodeFull rc;
    {
        // The inner block ends ep_ before Answer runs, so whatever the error policy adds to rc as
        // it goes out of scope is part of the logged result.
        CErrorPolicyStackFuncNamesOnly ep_("CI18nMacImpl::LoadLangFiles", rc);
        try {
            CStrW wide[5];
            const CFStringRef inputs[5] = {master, platformMaster, edition, platformEdition, language};
            // Conversion stops at the first failing string, and the wide load runs only when all
            // five converted.
            for (int i = 0; i < 5 && rc.Succeeded(); ++i)
                rc = CCFStringConv::CFString2CStrW(inputs[i], wide[i]);
            if (rc.Succeeded())
                rc = LoadLangFiles(wide[0], wide[1], wide[2], wide[3], wide[4], failIfEditionNotPresent);
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    return Answer(rc);
}

int CI18nMacImpl::Print(CFStringRef* out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int answer = Print2(out, format, args);
    va_end(args);
    return answer;
}

int CI18nMacImpl::Print2(CFStringRef* out, const wchar_t* format, va_list args)
{
    RetCodeFull rc;
    {
        CErrorPolicyStackFuncNamesOnly ep_("CI18nMacImpl::Print2", rc);
        try {
            CStrW text;
            // When the wide Print2 fails, *out is never written; the probe's "%q" check relies on
            // this by expecting it to stay null.
            rc = Print2(text, format, args);
            if (rc.Succeeded())
                rc = CCFStringConv::CStrW2CFString(text, out);
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    return Answer(rc);
}

// The caller's string is released only once its replacement exists.
int CI18nMacImpl::Translate(CFStringRef* text, tagTranslateAction action)
{
    RetCodeFull rc;
    {
        CErrorPolicyStackFuncNamesOnly ep_("CI18nMacImpl::Translate", rc);
        try {
            CStrW wide;
            if (text == nullptr)
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("input pStr argument is NULL");
            else
                rc = CCFStringConv::CFString2CStrW(*text, wide);
            if (rc.Succeeded())
                rc = Translate(wide, action);
            // On any failure, *text keeps the caller's original string, which the caller still
            // owns.
            CFStringRef translated = nullptr;
            if (rc.Succeeded())
                rc = CCFStringConv::CStrW2CFString(wide, &translated);
            if (rc.Succeeded()) {
                CFRelease(*text);
                *text = translated;
            }
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    return Answer(rc);
}

} // namespace I18n
