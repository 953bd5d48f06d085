/*
 * Checks how default texts written as "_id_text" become the text that is shown, and how the shared
 * translator walks windows, views, menus and alerts when no translation is loaded. Format wraps
 * the varargs formatter and returns either the UTF-8 result or "failed " followed by the return
 * code's dump, so one string comparison covers both success and failure. MakeWindow builds a
 * nested window whose texts are all written with ids, so the dumps show whether every level was
 * reached.
 */
#include <cstdarg>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/I18nDefaultText.h"
#include "ui/mac/DriveOptions/QWI18n.h"

namespace {

using namespace appkit;

// Takes a printf-style source and its arguments as a va_list, so every test case must pass
// arguments that match the source's conversions.
std::string Format(const wchar_t* source, ...)
{
    va_list args;
    va_start(args, source);
    opl::CStrW out(L"untouched");
    // The va_list is used for this one call only and is closed right after it, so the arguments
    // are never read twice.
    const opl::RetCodeFull rc = driveoptions::FormatDefaultText(source, args, out);
    va_end(args);
    return rc.Succeeded() ? agentstandin::Utf8(out) : "failed " + agentstandin::Utf8(opl::CStrW(rc.Dump()));
}

TEST(DefaultText, DropsTheIdAndPlacesTheArguments)
{
    // The id between the first two underscores is dropped: "_btnClose_Close" shows as "Close".
    EXPECT_EQ("Close", Format(L"_btnClose_Close"));
    EXPECT_EQ("Locked by jo", Format(L"_txtLockedBy_Locked by %ls", L"jo"));
    EXPECT_EQ("my_file.txt", Format(L"my_file.txt"));
    // Without a second underscore there is no id, so "_" and "_abc" stay as written.
    EXPECT_EQ("_", Format(L"_"));
    EXPECT_EQ("_abc", Format(L"_abc"));
    // "__Text" has an empty id between its underscores, so only "Text" is left.
    EXPECT_EQ("Text", Format(L"__Text"));
    // Arguments are placed in order, and "%%" becomes a single percent sign.
    EXPECT_EQ("3 of 7, 100% done", Format(L"_x_%d of %d, 100%% done", 3, 7));
    // Flags and widths are not kept; an argument that looks like an id is data.
    EXPECT_EQ("255 _memo_b.txt", Format(L"%04x %ls", 255, L"_memo_b.txt"));
    // The length modifiers h, l and I64 are accepted, and so is %S. Here %S takes the narrow "up"
    // and %s takes the wide L"w".
    EXPECT_EQ("a 2.5 -4 x 9000000000 up w",
              Format(L"%hs %g %hd %c %I64d %S %s", "a", 2.5, -4, 'x', 9000000000LL, "up", L"w"));
    // A lone percent sign at the end is kept as it is.
    EXPECT_EQ("50%", Format(L"50%"));
    // A star width is rejected, and the failure text names the unsupported format.
    EXPECT_NE(std::string::npos, Format(L"%*d", 3, 4).find("Unsupported format"));
}

// A small window like the file info window's: labels, a button, a check box with a menu.
std::shared_ptr<CWindow> MakeWindow()
{
    std::shared_ptr<CWindow> window = CWindow::Create(MakeRect(0, 0, 200, 100), "_OOtitle_Drive Options");
    auto label = std::make_shared<CTextField>(MakeRect(0, 50, 80, 17));
    label->SetStringValue("_txtSize_Size:");
    auto button = std::make_shared<CButton>(MakeRect(0, 10, 60, 18));
    button->SetTitle("_btnClose_Close");
    auto box = std::make_shared<CView>(MakeRect(100, 0, 100, 78));
    auto check = std::make_shared<CButton>(MakeRect(0, 0, 90, 18));
    check->SetButtonType(CButton::Switch);
    check->SetTitle("_OOchkVersioning_Versioning");
    auto menu = std::make_shared<CMenu>("_mnuContext_Context");
    menu->AddItem(std::make_shared<CMenuItem>("_mnuCopy_Copy"));
    check->SetDefaultMenu(menu);
    box->AddSubview(check);
    window->ContentView()->AddSubview(label);
    window->ContentView()->AddSubview(button);
    window->ContentView()->AddSubview(box);
    return window;
}

// With no translation loaded, translateWindow reaches the title, each subview, the nested check
// box and that check box's menu, and leaves each one showing its default text.
TEST(TranslateWalk, WithoutTranslationEveryTextShowsItsDefault)
{
    QWI18n* i18n = QWI18n::sharedInstance();
    // sharedInstance returns the same object on every call.
    EXPECT_EQ(i18n, QWI18n::sharedInstance());
    std::shared_ptr<CWindow> window = MakeWindow();
    EXPECT_TRUE(i18n->translateWindow(*window));
    // The content view is 22 points shorter than the window's 100-point frame, which is why it is
    // 78 high here.
    EXPECT_EQ("Window \"Drive Options\" (0,0,200,100) visible=0 main=0\n"
              "  View (0,0,200,78)\n"
              "    TextField (0,50,80,17) value=\"Size:\"\n"
              "    Button (0,10,60,18) title=\"Close\"\n"
              "    View (100,0,100,78)\n"
              "      Button (0,0,90,18) title=\"Versioning\" state=0\n",
              window->Dump());
    std::string menu;
    // The menu belongs to the check box, which is the only subview of the box. The box is the
    // content view's third subview.
    window->ContentView()->Subviews()[2]->Subviews()[0]->DefaultMenu()->DumpTree(menu, 0);
    EXPECT_EQ("Menu \"Context\"\n  MenuItem \"Copy\"\n", menu);
}

// The byte 0xff is not valid UTF-8, so that title cannot be translated and keeps its id.
// translateMenu reports false, but the next item is still translated.
TEST(TranslateWalk, ATextThatCannotBeTranslatedStaysAsWrittenAndTheRestGoesOn)
{
    auto menu = std::make_shared<CMenu>("_m_Menu");
    menu->AddItem(std::make_shared<CMenuItem>("_bad_\xff"));
    menu->AddItem(std::make_shared<CMenuItem>("_ok_100% %ls"));
    EXPECT_FALSE(QWI18n::sharedInstance()->translateMenu(*menu));
    EXPECT_EQ("_bad_\xff", menu->Items()[0]->Title());
    // Translated without arguments, the text after the id keeps its percent signs and its "%ls"
    // exactly as written.
    EXPECT_EQ("100% %ls", menu->Items()[1]->Title());
}

TEST(TranslateWalk, AlertTextsAndButtons)
{
    CAlert alert;
    alert.SetMessageText("_OOtxtFull_%ls is 100% full");
    alert.SetInformativeText("_txtInfo_Try again");
    alert.AddButtonWithTitle("_btnOK_OK");
    // The message, the informative text and every button title are translated. The message keeps
    // "%ls" because no argument is given.
    EXPECT_TRUE(QWI18n::sharedInstance()->translateAlert(alert));
    EXPECT_EQ("Alert \"%ls is 100% full\" \"Try again\"\n  Button (0,0,0,0) title=\"OK\"\n", alert.Dump());

    std::string text;
    // translateText places its wide arguments into the default text, just as Format does.
    EXPECT_TRUE(
        QWI18n::sharedInstance()->translateText("_OOtxtNotRunning_%ls is not running", &text, L"Pemberfold Drive"));
    EXPECT_EQ("Pemberfold Drive is not running", text);
}

} // namespace
