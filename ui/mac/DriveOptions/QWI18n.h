#pragma once
// The options app's translation singleton: translates single texts with arguments, and the
// titles and values of windows, views, menus and alerts of the widget model, through the
// process-wide translator. Main thread only.

#include <cstdarg>
#include <optional>
#include <string>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

// The settings that main hands to the loader; an unset text leaves its field empty.
struct I18nInitArgs {
    unsigned int instanceId = 0;
    std::optional<std::string> libraryPath;
    std::optional<std::string> masterLangFile;
    std::optional<std::string> masterPlatformLangFile;
    std::optional<std::string> editionLangFile;
    std::optional<std::string> editionPlatformLangFile;
    std::optional<std::string> launguageId;
    std::optional<std::string> logPath;
    std::optional<std::string> logConfig;
    bool failEditionNotPresent = false;
};

// A failed initialisation: the domain "I18n.opl.RetCode", the 16-bit result code and the
// result's dump as the failure reason.
struct CI18nError {
    std::string domain;
    int code = 0;
    std::string failureReason;
};

class QWI18n {
public:
    // Loads the library and installs its translator, or the null translator when it cannot;
    // a failure is logged once in the namespace "I18n" and described in *error (may be null).
    static bool I18nInit(const I18nInitArgs& args, CI18nError* error);
    // The one instance, made on first use.
    static QWI18n* sharedInstance();

    // Translates text by its string id and places the wide-string arguments that follow
    // (const wchar_t* for "%ls"). *out always receives a text to show: the translation, or
    // the source's default text with its arguments. True when the translation succeeded.
    bool translateText(const std::string& text, std::string* out, ...);
    bool translateTextV(const std::string& text, std::string* out, va_list args);

    // A text that comes without arguments (a title, a value, an alert's text): its "%" signs
    // are shown as written and never read as conversions.
    bool translatePlainText(const std::string& text, std::string* out);

    // Anything with Title() and SetTitle(): a window, menu, menu item or button. The
    // untranslated title stays when the translation fails.
    template <class T>
    bool translateTitleForControl(T& control)
    {
        std::string translated;
        const bool done = translatePlainText(control.Title(), &translated);
        control.SetTitle(translated);
        return done;
    }

    bool translateMenuItem(appkit::CMenuItem& item);
    // Every item is translated, also after a failure.
    bool translateMenu(appkit::CMenu& menu);
    // The view's default menu, a button's title, a control's value, then every subview.
    bool translateView(appkit::CView& view);
    bool translateWindow(appkit::CWindow& window);
    // The buttons' results do not count.
    bool translateAlert(appkit::CAlert& alert);
    // The main menu and every window of the application.
    bool translateApp();
    // Reloads the translator's language files.
    bool loadLangFiles(const std::string& master, const std::string& platformMaster, const std::string& edition,
                       const std::string& platformEdition, const std::string& language, bool failIfEditionNotPresent);

    QWI18n(const QWI18n&) = delete;
    QWI18n& operator=(const QWI18n&) = delete;

private:
    QWI18n() = default;
};
