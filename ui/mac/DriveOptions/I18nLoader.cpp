/*
 * Loads the translation library and keeps the process-wide translator. I18nInit builds the
 * library's path from the given directory, opens it, looks up its exported initializer getter by
 * name, asks that initializer for a translator and stores it in g_pTranslator, which GetInstance
 * hands out by reference. Whatever step fails, the global ends up holding a CI18nNull, whose
 * formatting calls return the source's default text through FormatDefaultText. I18nInit must run
 * before anything reads the holder, which is null until then.
 */
#include "ui/mac/DriveOptions/I18nLoader.h"

#include "opl/encode/linux/CFStringConv.h"
#include "opl/system/io/DynamicLibrary.h"
#include "opl/system/io/FsUtils.h"
#include "ui/mac/DriveOptions/I18nDefaultText.h"

namespace I18n {

OPL_LOG_NAMESPACE_AUTOREGISTER()

namespace {

// Null until I18nInit runs; GetInstance returns a reference to this very pointer, and that
// reference is how I18nInit assigns it.
FI18nMac* g_pTranslator = nullptr;

} // namespace

FI18nMac*& CI18nInstHolder::GetInstance()
{
    return g_pTranslator;
}

// dynamic_cast yields null for any translator that is not a CI18nNull, and deleting null does
// nothing, so only the app's fallback is freed.
void CI18nInstHolder::ResetForTests()
{
    // A null translator is the app's own; the library's translators are the library's.
    delete dynamic_cast<CI18nNull*>(g_pTranslator);
    g_pTranslator = nullptr;
}

// ---- the null translator ------------------------------------------------------------------

void CI18nNull::AttachFilter(FI18NFilter* /*filter*/)
{
}

// Ignores every argument and reports success.
opl::RetCodeFull CI18nNull::LoadLangFiles(const opl::CStrW&, const opl::CStrW&, const opl::CStrW&, const opl::CStrW&,
                                          const opl::CStrW&, bool)
{
    return opl::RetCodeFull();
}

opl::RetCodeFull CI18nNull::Print(opl::CStrW& out, const wchar_t* format, ...)
{
    va_list args;
    // The variadic arguments are packed into a va_list and handed to Print2; va_end runs only
    // after Print2 has finished reading them.
    va_start(args, format);
    opl::RetCodeFull rc = Print2(out, format, args);
    va_end(args);
    return rc;
}

opl::RetCodeFull CI18nNull::Print2(opl::CStrW& out, const wchar_t* format, va_list args)
{
    return driveoptions::FormatDefaultText(format, args, out);
}

opl::RetCodeFull CI18nNull::Translate(opl::CStrW& /*text*/, tagTranslateAction /*action*/)
{
    return opl::RetCodeFull();
}

void CI18nNull::Clear()
{
}

int CI18nNull::LoadLangFiles(CFStringRef, CFStringRef, CFStringRef, CFStringRef, CFStringRef, bool)
{
    return 0;
}

int CI18nNull::Print(CFStringRef* out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int answer = Print2(out, format, args);
    va_end(args);
    return answer;
}

int CI18nNull::Print2(CFStringRef* out, const wchar_t* format, va_list args)
{
    opl::CStrW text;
    // Formats into a wide string first and then converts it. A format error and a failed or
    // throwing conversion both end as -1; success ends as 0.
    opl::RetCodeFull rc = driveoptions::FormatDefaultText(format, args, text);
    if (rc.Succeeded()) {
        try {
            rc = opl::CCFStringConv::CStrW2CFString(text, out);
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    return rc.Succeeded() ? 0 : -1;
}

int CI18nNull::Translate(CFStringRef* /*text*/, tagTranslateAction /*action*/)
{
    return 0;
}

// ---- the loader ---------------------------------------------------------------------------

opl::RetCodeFull CI18nHelper::GetI18nLibraryPath(const opl::CStrW& dir, opl::CStrW& path)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CI18nHelper::GetI18nLibraryPath", rc);
    try {
        // With dir "/opt/app" the path becomes "/opt/app/I18n.so"; anything AppendPath throws is
        // turned into rc.
        path = dir;
        opl::system::utils::CFsUtils::AppendPath(path, opl::CStrW(L"I18n.so"));
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull I18nInit(const CI18nInitArgs& args)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("I18nInit", rc);
    opl::CStrW path;
    opl::CDynamicLibrary library;
    FI18nInitializer* initializer = nullptr;
    rc = CI18nHelper::GetI18nLibraryPath(args.libraryPath, path);
    if (rc.Succeeded()) {
        rc = library.Init(path.Get(), nullptr, 1);
    }
    PFN_GetInitializer getInitializer = nullptr;
    if (rc.Succeeded()) {
        opl::CDllProcedureT<PFN_GetInitializer> procedure(library, kI18nGetInitializerName);
        rc = procedure.Get(&getInitializer);
    }
    if (rc.Succeeded()) {
        // The getter hands out the initializer through its argument; a null one ends the chain
        // with O_E_NULL_POINTER.
        getInitializer(&initializer);
        if (initializer == nullptr) {
            rc.Set(O_E_NULL_POINTER).AddInfo("Getting initializer failed");
        }
    }
    if (rc.Succeeded()) {
        FI18n* translator = nullptr;
        rc = initializer->InitializeInstance(args, &translator);
        // The library's translators are always of its CoreFoundation class.
        if (translator != nullptr) {
            // A non-null translator is stored even when InitializeInstance reported failure, so rc
            // and the holder can disagree.
            CI18nInstHolder::GetInstance() = static_cast<FI18nMac*>(translator);
        }
    }
    // Catches every earlier failure; a translator already in the holder from before is kept.
    if (CI18nInstHolder::GetInstance() == nullptr) {
        CI18nInstHolder::GetInstance() = new CI18nNull();
    }
    if (initializer != nullptr) {
        // Released once obtained, whether or not a translator came out of it.
        initializer->ReleaseInitializer();
    }
    // The library was opened so that this close leaves it loaded.
    library.CloseLibrary();
    // The caller gets the failure even though the holder now has a translator to use.
    return rc;
}

} // namespace I18n
