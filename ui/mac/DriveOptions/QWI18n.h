#pragma once
// The options app's translation singleton: translates single texts with arguments, and the
// titles and values of windows, views, menus and alerts of the widget model, through the
// process-wide translator. Main thread only.

#include <cstdarg>
#include <string>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

class QWI18n {
public:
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

    QWI18n(const QWI18n&) = delete;
    QWI18n& operator=(const QWI18n&) = delete;

private:
    QWI18n() = default;
};
