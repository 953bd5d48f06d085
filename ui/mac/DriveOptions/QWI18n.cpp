/*
 * Connects the options app's UTF-8 texts and widget model to the process-wide translator in
 * I18n::CI18nInstHolder. I18nInit converts the optional UTF-8 settings into the native init
 * arguments and starts the library. When that fails, it installs a null translator. Translator()
 * looks up the holder on every call, so each later call reaches whatever translator is installed
 * at that moment. Text translation runs through translateTextV: translatePlainText doubles '%'
 * signs and calls it, and the window, view, menu and alert walkers call translatePlainText on each
 * title or value.
 */
#include "ui/mac/DriveOptions/QWI18n.h"

#include <mutex>

#include "opl/encode/StrConv.h"
#include "opl/encode/linux/CFStringConv.h"
#include "platform/appkit/Application.h"
#include "ui/mac/DriveOptions/I18nDefaultText.h"
#include "ui/mac/DriveOptions/I18nLoader.h"
#include "ui/mac/DriveOptions/Utf8Text.h"

namespace {

using driveoptions::Utf8Of;

I18n::FI18nMacNonOpl& Translator()
{
    // Built on the first call and kept for the process, so the reference returned while the holder
    // is null stays valid.
    static I18n::CI18nNull none; // before the start-up installed one
    I18n::FI18nMac* translator = I18n::CI18nInstHolder::GetInstance();
    return translator != nullptr ? *translator : none;
}

// The translator's formatting into a new CoreFoundation string; 0 or more on success.
int Print2(CFStringRef* out, const wchar_t* format, va_list args)
{
    return Translator().Print2(out, format, args);
}

// A setting, strictly UTF-8, into its wide field; an unset one leaves the field empty.
opl::RetCodeFull ConvertSetting(const std::optional<std::string>& setting, opl::CStrW& field)
{
    opl::RetCodeFull rc;
    if (!setting.has_value()) {
        return rc;
    }
    // CFStringCreateWithCString returns null for bytes that are not valid UTF-8, so such a setting
    // is reported instead of being converted lossily.
    CFStringRef text = CFStringCreateWithCString(nullptr, setting->c_str(), kCFStringEncodingUTF8);
    if (text == nullptr) {
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("A setting is no valid UTF-8 text");
    }
    rc = opl::CCFStringConv::CFString2CStrW(text, field);
    // The string came from a Create function and is owned here, so it is released once its wide
    // copy is made.
    CFRelease(text);
    return rc;
}

// A new CoreFoundation string of a UTF-8 text; null when it is none.
CFStringRef NewCFString(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

} // namespace

bool QWI18n::I18nInit(const I18nInitArgs& args, CI18nError* error)
{
    opl::RetCodeFull rc;
    I18n::CI18nInitArgs native;
    native.instanceId = args.instanceId;
    native.failEditionNotPresent = args.failEditionNotPresent;
    // Pairs each optional setting with its native field so that one loop converts all eight. The
    // first failing conversion stops the loop, and the fields after it stay empty.
    const std::pair<const std::optional<std::string>*, opl::CStrW*> settings[] = {
        {&args.libraryPath, &native.libraryPath},
        {&args.masterLangFile, &native.masterLangFile},
        {&args.masterPlatformLangFile, &native.masterPlatformLangFile},
        {&args.editionLangFile, &native.editionLangFile},
        {&args.editionPlatformLangFile, &native.editionPlatformLangFile},
        {&args.launguageId, &native.languageId},
        {&args.logPath, &native.logPath},
        {&args.logConfig, &native.logConfig},
    };
    for (const auto& setting : settings) {
        rc = ConvertSetting(*setting.first, *setting.second);
        if (rc.Failed()) {
            break;
        }
    }
    if (rc.Succeeded()) {
        rc = I18n::I18nInit(native);
    }
    // The singleton is created whatever the outcome, before either return.
    sharedInstance();
    if (rc.Succeeded()) {
        return true;
    }
    OPL_LOG_RC(I18n::CLogInternalProvider, opl::system::log::SevError, rc);
    if (error != nullptr) {
        error->domain = "I18n.opl.RetCode";
        error->code = static_cast<int>(rc.Num().Value());
        error->failureReason = Utf8Of(opl::CStrW(rc.Dump()));
    }
    // A translator that is already installed is kept; the null one only fills an empty holder, so
    // Translator() finds a non-null instance afterwards.
    if (I18n::CI18nInstHolder::GetInstance() == nullptr) {
        I18n::CI18nInstHolder::GetInstance() = new I18n::CI18nNull();
    }
    return false;
}

QWI18n* QWI18n::sharedInstance()
{
    static QWI18n* instance = nullptr;
    static std::once_flag made;
    // call_once creates the instance exactly once, even when first calls race. The instance is
    // never deleted.
    std::call_once(made, [] {
        instance = new QWI18n();
    });
    return instance;
}

bool QWI18n::translateText(const std::string& text, std::string* out, ...)
{
    va_list args;
    va_start(args, out);
    const bool done = translateTextV(text, out, args);
    va_end(args);
    return done;
}

bool QWI18n::translateTextV(const std::string& text, std::string* out, va_list args)
{
    opl::CStrW source;
    try {
        // A failure reported as a return code and one thrown as RetCodeFull end the same way: *out
        // gets the untranslated source and the result is false.
        if (opl::CStrConv::Utf8ToUtfW(opl::CStrA(text.c_str()), source).Failed()) {
            *out = text;
            return false;
        }
    } catch (const opl::RetCodeFull&) {
        *out = text;
        return false;
    }
    // When Get() is null, the empty wide literal is used, so neither Print2 nor the default-text
    // formatter receives a null format.
    const wchar_t* format = source.Get() != nullptr ? source.Get() : L"";
    va_list first;
    // The arguments may be read twice, once by the translator and once by the fallback formatter,
    // and a va_list can be walked only once, so each reader gets its own copy.
    va_copy(first, args);
    CFStringRef translated = nullptr;
    const int answer = Print2(&translated, format, first);
    va_end(first);
    // A returned string is shown even when answer is negative; the return value still reports
    // answer >= 0. If the result cannot be converted back, *out gets the source.
    if (translated != nullptr) {
        opl::CStrW wide;
        if (opl::CCFStringConv::CFString2CStrW(translated, wide).Succeeded()) {
            *out = Utf8Of(wide);
        } else {
            *out = text;
        }
        CFRelease(translated);
        return answer >= 0;
    }
    // No text came back: the source's default text, with its arguments where it can.
    opl::CStrW fallback;
    va_list again;
    va_copy(again, args);
    const bool formatted = driveoptions::FormatDefaultText(format, again, fallback).Succeeded();
    va_end(again);
    *out = formatted ? Utf8Of(fallback) : text;
    return answer >= 0;
}

bool QWI18n::translatePlainText(const std::string& text, std::string* out)
{
    // The string id stays as it is; "%" after it becomes "%%", which every formatting path
    // shows as one "%".
    size_t defaultText = 0;
    // Example: for "_ID_50% done", the second '_' is at index 3, so defaultText is 4. "_ID_" is
    // kept and the output is "_ID_50%% done". Without a second '_', defaultText stays 0 and the
    // whole text is escaped.
    if (text.size() > 1 && text[0] == '_') {
        const size_t postfix = text.find('_', 1);
        defaultText = postfix == std::string::npos ? 0 : postfix + 1;
    }
    std::string escaped = text.substr(0, defaultText);
    for (size_t at = defaultText; at < text.size(); ++at) {
        escaped += text[at];
        if (text[at] == '%') {
            escaped += '%';
        }
    }
    // No arguments are passed; because every '%' after the id is doubled, the text itself never
    // reads the empty argument list.
    const bool done = translateText(escaped, out);
    if (!done) {
        *out = text;
    }
    return done;
}

bool QWI18n::translateMenuItem(appkit::CMenuItem& item)
{
    bool done = translateTitleForControl(item);
    if (item.Submenu()) {
        // The call comes before "&& done", so an earlier failure never short-circuits the
        // translation of the submenu.
        done = translateMenu(*item.Submenu()) && done;
    }
    return done;
}

bool QWI18n::translateMenu(appkit::CMenu& menu)
{
    bool done = translateTitleForControl(menu);
    for (const std::shared_ptr<appkit::CMenuItem>& item : menu.Items()) {
        done = translateMenuItem(*item) && done;
    }
    return done;
}

bool QWI18n::translateView(appkit::CView& view)
{
    bool done = true;
    if (view.DefaultMenu()) {
        done = translateMenu(*view.DefaultMenu()) && done;
    }
    if (auto* button = dynamic_cast<appkit::CButton*>(&view)) {
        done = translateTitleForControl(*button) && done;
    }
    if (auto* control = dynamic_cast<appkit::CControl*>(&view)) {
        std::string translated;
        done = translatePlainText(control->StringValue(), &translated) && done;
        // Set even on failure, when translated holds the original value, so the control's text
        // stays unchanged.
        control->SetStringValue(translated);
    }
    // A copy: translating never changes the tree, but a backend's observer might.
    const std::vector<std::shared_ptr<appkit::CView>> subviews = view.Subviews();
    for (const std::shared_ptr<appkit::CView>& subview : subviews) {
        done = translateView(*subview) && done;
    }
    return done;
}

bool QWI18n::translateWindow(appkit::CWindow& window)
{
    bool done = translateTitleForControl(window);
    if (window.ContentView()) {
        done = translateView(*window.ContentView()) && done;
    }
    return done;
}

bool QWI18n::translateAlert(appkit::CAlert& alert)
{
    std::string translated;
    // Empty texts are skipped. The first failing text returns false at once, leaving the later
    // text and every button untranslated.
    if (!alert.InformativeText().empty()) {
        if (!translatePlainText(alert.InformativeText(), &translated)) {
            return false;
        }
        alert.SetInformativeText(translated);
    }
    if (!alert.MessageText().empty()) {
        if (!translatePlainText(alert.MessageText(), &translated)) {
            return false;
        }
        alert.SetMessageText(translated);
    }
    for (const std::shared_ptr<appkit::CButton>& button : alert.Buttons()) {
        // Each button is walked as a view, so its title and value are translated.
        translateView(*button);
    }
    return true;
}

bool QWI18n::translateApp()
{
    appkit::CApplication& app = appkit::CApplication::Shared();
    bool done = true;
    if (app.MainMenu()) {
        done = translateMenu(*app.MainMenu()) && done;
    }
    for (const std::shared_ptr<appkit::CWindow>& window : app.Windows()) {
        done = translateWindow(*window) && done;
    }
    return done;
}

bool QWI18n::loadLangFiles(const std::string& master, const std::string& platformMaster, const std::string& edition,
                           const std::string& platformEdition, const std::string& language,
                           bool failIfEditionNotPresent)
{
    CFStringRef texts[5] = {NewCFString(master), NewCFString(platformMaster), NewCFString(edition),
                            NewCFString(platformEdition), NewCFString(language)};
    bool done = true;
    for (CFStringRef text : texts) {
        // If any text could not be made (invalid UTF-8), nothing is loaded, but every string that
        // was made is still released below.
        done = done && text != nullptr;
    }
    if (done) {
        // Success means the translator returned 0.
        done =
            Translator().LoadLangFiles(texts[0], texts[1], texts[2], texts[3], texts[4], failIfEditionNotPresent) == 0;
    }
    for (CFStringRef text : texts) {
        if (text != nullptr) {
            CFRelease(text);
        }
    }
    return done;
}
