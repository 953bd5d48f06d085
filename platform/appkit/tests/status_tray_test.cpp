// The status item in a real system tray: a private Xvfb of 800 x 600, trayer as the tray, and
// clicks on the popup menu that arrive through the X server as a user's do. A popup menu the user
// has open stays open while the item changes, and its entries deliver their clicks; one with an
// entry too long for the screen stays inside it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib, which the plug class brings in, defines None and Bool as macros.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include "platform/appkit/StatusBar.h"
#include "platform/testing/Xvfb.h"

namespace {

using namespace appkit;
namespace fs = std::filesystem;

// trayer docked at the top right of the display, ended with the object.
class CTray {
public:
    explicit CTray(const std::string& display)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execl("/usr/bin/trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--SetDockType", "false", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~CTray()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    CTray(const CTray&) = delete;
    CTray& operator=(const CTray&) = delete;

private:
    pid_t m_pid = -1;
};

// GTK lives on the status layer's UI thread: every look at the widgets runs there.
template <class TWork>
auto OnUi(TWork work)
{
    decltype(work()) result{};
    CStatusBar::SystemStatusBar().Run([&] {
        result = work();
    });
    return result;
}

// Polls the condition on the UI thread; the 30 s only catch a hang.
bool WaitFor(const std::function<bool()>& condition)
{
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (OnUi(condition)) {
            return true;
        }
    }
    return false;
}

GtkWidget* FindEntryIn(GtkWidget* widget, const std::string& label)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (text != nullptr && label == text) {
            return widget;
        }
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            if (GtkWidget* found = FindEntryIn(submenu, label)) {
                return found;
            }
        }
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
            found = FindEntryIn(GTK_WIDGET(child->data), label);
        }
        g_list_free(children);
    }
    return found;
}

// The menu entry with the label, in any popup menu (each lives in a toplevel of its own).
GtkWidget* FindEntry(const std::string& label)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr && found == nullptr; window = window->next) {
        found = FindEntryIn(GTK_WIDGET(window->data), label);
    }
    g_list_free(windows);
    return found;
}

bool EntryMapped(const std::string& label)
{
    GtkWidget* entry = FindEntry(label);
    return entry != nullptr && gtk_widget_get_mapped(entry);
}

bool CheckMarkOn(const std::string& label)
{
    GtkWidget* entry = FindEntry(label);
    return GTK_IS_CHECK_MENU_ITEM(entry) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry));
}

// The tray's socket holds the icon's plug once the icon is embedded.
GtkWidget* EmbeddedIcon()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr; window = window->next) {
        if (GTK_IS_PLUG(window->data) && gtk_widget_get_mapped(GTK_WIDGET(window->data)) &&
            gtk_plug_get_embedded(GTK_PLUG(window->data))) {
            found = GTK_WIDGET(window->data);
        }
    }
    g_list_free(windows);
    return found;
}

// A click of the first button at the middle of the menu entry, through the X server.
void ClickOn(const std::function<GtkWidget*()>& find)
{
    int x = -1;
    int y = -1;
    CStatusBar::SystemStatusBar().Run([&] {
        GtkWidget* widget = find();
        if (widget == nullptr || !gtk_widget_get_mapped(widget)) {
            return;
        }
        // A widget without a window of its own is placed in its parent's.
        GtkAllocation area;
        gtk_widget_get_allocation(widget, &area);
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        if (!gtk_widget_get_has_window(widget)) {
            x += area.x;
            y += area.y;
        }
        x += area.width / 2;
        y += area.height / 2;
    });
    ASSERT_GE(x, 0) << "nothing shown to click";
    const std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Counts the GTK menus watched and those of them finalized since; UI thread only.
struct SWatched {
    int menus = 0;
    int freed = 0;
};

void NoteFreed(gpointer data)
{
    ++static_cast<SWatched*>(data)->freed;
}

// An object's data goes when it is finalized; a weak reference would already be told when the
// menu is destroyed, which leaves a menu nobody owns alive.
void Watch(GtkWidget* menu, SWatched& watched)
{
    ++watched.menus;
    g_object_set_data_full(G_OBJECT(menu), "test-watched", &watched, NoteFreed);
}

// The GTK menu that holds the entry with the label, and the submenu of its entry "More".
GtkWidget* MenuWith(const std::string& label)
{
    GtkWidget* entry = FindEntry(label);
    return entry != nullptr ? gtk_widget_get_parent(entry) : nullptr;
}
GtkWidget* SubmenuOf(GtkWidget* menu)
{
    GtkWidget* more = menu != nullptr ? FindEntryIn(menu, "More") : nullptr;
    return more != nullptr ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(more)) : nullptr;
}

// Watches the shown menu that holds the entry "second", and its submenu; false while either is
// not there. UI thread only.
bool WatchShownMenu(SWatched& watched)
{
    GtkWidget* menu = MenuWith("second");
    if (menu == nullptr || SubmenuOf(menu) == nullptr) {
        return false;
    }
    Watch(menu, watched);
    Watch(SubmenuOf(menu), watched);
    return true;
}

std::string WriteImage(const std::string& name, guint32 rgba)
{
    const std::string path =
        (fs::temp_directory_path() / ("status_tray_" + std::to_string(::getpid()) + name)).string();
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
    gdk_pixbuf_fill(pixbuf, rgba);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

class StatusTray : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool"}) {
            if (::access(tool, X_OK) != 0) {
                s_skip = std::string(tool) + " is missing";
                return;
            }
        }
        // GTK keeps its connection until the process ends.
        static platform::testsupport::Xvfb xvfb(platform::testsupport::Xvfb::Lifetime::Process, "800x600x24");
        if (!xvfb.Running()) {
            s_skip = xvfb.Why();
            return;
        }
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        s_tray = std::make_unique<CTray>(xvfb.Display());
        if (!CStatusBar::SystemStatusBar().HasDisplay()) {
            s_skip = "GTK found no display";
        }
    }
    static void TearDownTestSuite() { s_tray.reset(); }

    void SetUp() override
    {
        if (!s_skip.empty()) {
            GTEST_SKIP() << s_skip;
        }
        m_red = WriteImage("red.png", 0xff0000ff);
        m_blue = WriteImage("blue.png", 0x0000ffff);
        m_item = CStatusBar::SystemStatusBar().StatusItemWithLength(CStatusBar::kSquareLength);
        m_item->SetImage(ImageFromFile(m_red));
        m_item->SetToolTip("Drive");
        m_item->SetMenu(Menu("A"));
        ASSERT_TRUE(WaitFor([] {
            return EmbeddedIcon() != nullptr;
        })) << "the icon was not embedded in the tray";
    }
    void TearDown() override
    {
        if (m_item) {
            CStatusBar::SystemStatusBar().RemoveStatusItem(m_item);
        }
        fs::remove(m_red);
        fs::remove(m_blue);
    }

    // "Open drive", a separator, the checked "second" and "More" with "inner"; a click is
    // noted as the menu's name and the item's title.
    std::shared_ptr<CMenu> Menu(const std::string& name, const std::string& secondTitle = "second")
    {
        auto menu = std::make_shared<CMenu>();
        int tag = 1;
        const auto add = [&](CMenu& to, const std::string& title) {
            auto item = std::make_shared<CMenuItem>(title);
            item->SetTag(tag++);
            item->SetClickHandler([this, name](CMenuItem& sender) {
                m_clicks.push_back(name + ":" + sender.Title());
            });
            to.AddItem(item);
            return item;
        };
        add(*menu, "Open drive");
        menu->AddItem(CMenuItem::Separator());
        add(*menu, secondTitle)->SetState(1);
        auto more = add(*menu, "More");
        more->SetSubmenu(std::make_shared<CMenu>());
        add(*more->Submenu(), "inner");
        return menu;
    }

    // Opens the menu with a press on the icon. The tray may still move the icon after it
    // embedded it, so the press is not sent through the X server but handed to the toolkit as
    // it hands on a user's press; the menu it opens stays where it was put.
    void Open(const std::string& shown = "second")
    {
        CStatusBar::SystemStatusBar().Run([] {
            GtkWidget* icon = EmbeddedIcon();
            if (icon == nullptr) {
                return;
            }
            GdkWindow* window = gtk_widget_get_window(icon);
            GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
            press->button.window = GDK_WINDOW(g_object_ref(window));
            press->button.send_event = TRUE;
            press->button.time = GDK_CURRENT_TIME;
            press->button.button = 1;
            press->button.x = press->button.y = 1;
            int x = 0;
            int y = 0;
            gdk_window_get_origin(window, &x, &y);
            press->button.x_root = x + 1;
            press->button.y_root = y + 1;
            gdk_event_set_device(press,
                                 gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
            gtk_main_do_event(press);
            gdk_event_free(press);
        });
        ASSERT_TRUE(WaitFor([shown] {
            return EntryMapped(shown);
        })) << "the menu did not open";
    }

    std::vector<std::string> Clicks()
    {
        return OnUi([this] {
            return m_clicks;
        });
    }

    static inline std::string s_skip;
    static inline std::unique_ptr<CTray> s_tray;
    std::string m_red;
    std::string m_blue;
    std::shared_ptr<CStatusItem> m_item;
    std::vector<std::string> m_clicks; // UI thread only
};

TEST_F(StatusTray, OpenMenuStaysAcrossChangesAndTakesTheClick)
{
    Open();
    GtkWidget* shown = OnUi([] {
        return FindEntry("second");
    });
    const struct {
        const char* change;
        std::function<void()> apply;
    } kChanges[] = {
        {"same image",
         [&] {
             m_item->SetImage(ImageFromFile(m_red));
         }},
        {"same tooltip",
         [&] {
             m_item->SetToolTip("Drive");
         }},
        {"other image",
         [&] {
             m_item->SetImage(ImageFromFile(m_blue));
         }},
        {"other tooltip",
         [&] {
             m_item->SetToolTip("Drive is busy");
         }},
        {"no image",
         [&] {
             m_item->SetImage(nullptr);
         }},
        {"equal menu",
         [&] {
             m_item->SetMenu(Menu("B"));
         }},
    };
    for (const auto& change : kChanges) {
        SCOPED_TRACE(change.change);
        change.apply();
        ASSERT_TRUE(OnUi([shown] {
            return FindEntry("second") == shown && gtk_widget_get_mapped(shown);
        })) << "the open menu was closed";
    }

    ClickOn([] {
        return FindEntry("second");
    });
    ASSERT_TRUE(WaitFor([this] {
        return !m_clicks.empty();
    })) << "the click was not delivered";
    // The equal menu's item took the click, and the entry still shows the model's check mark.
    EXPECT_EQ(Clicks(), std::vector<std::string>{"B:second"});
    EXPECT_TRUE(OnUi([] {
        return CheckMarkOn("second");
    }));
}

// A different menu waits for the open one to close; the open one's entries still stand for
// their items, which live on until then although nothing else holds them.
TEST_F(StatusTray, NewMenuTakesThePlaceOfTheOpenOneOnceItCloses)
{
    Open();
    // Lives as long as the process: a menu may still be freed after the test has ended.
    static SWatched* const s_open = new SWatched;
    ASSERT_TRUE(OnUi([] {
        return WatchShownMenu(*s_open);
    }));
    m_item->SetMenu(Menu("C", "third"));
    ASSERT_TRUE(OnUi([] {
        return EntryMapped("second") && FindEntry("third") == nullptr;
    })) << "the open menu was replaced";

    ClickOn([] {
        return FindEntry("second");
    });
    ASSERT_TRUE(WaitFor([] {
        return FindEntry("third") != nullptr && FindEntry("second") == nullptr;
    })) << "the new menu did not take the place of the closed one";
    EXPECT_EQ(Clicks(), std::vector<std::string>{"A:second"});
    // The closed menu and its submenu are freed once the new one has taken their place.
    EXPECT_TRUE(WaitFor([] {
        return s_open->freed == 2;
    })) << OnUi([] {
        return s_open->freed;
    }) << " of 2 freed";
}

// Each menu that another one replaces is freed, its submenu too, and the last one goes with the
// item.
TEST_F(StatusTray, ReplacedMenusAreFreed)
{
    static SWatched* const s_menus = new SWatched;
    static SWatched* const s_submenus = new SWatched;
    // They look different, so each replaces the other (the item shows "A" first).
    const std::shared_ptr<CMenu> menus[] = {Menu("C", "third"), Menu("A")};
    const char* const labels[] = {"third", "second"};
    constexpr int kReplacements = 2000;
    for (int i = 0; i < kReplacements; ++i) {
        ASSERT_TRUE(OnUi([&] {
            m_item->SetMenu(menus[i % 2]);
            GtkWidget* menu = MenuWith(labels[i % 2]);
            if (menu == nullptr || SubmenuOf(menu) == nullptr) {
                return false;
            }
            Watch(menu, *s_menus);
            Watch(SubmenuOf(menu), *s_submenus);
            return true;
        })) << "replacement "
            << i << " shows no menu";
    }
    const auto freed = [] {
        return std::to_string(s_menus->freed) + " of " + std::to_string(s_menus->menus) + " menus and " +
               std::to_string(s_submenus->freed) + " of " + std::to_string(s_submenus->menus) + " submenus freed";
    };
    EXPECT_TRUE(WaitFor([] {
        return s_menus->freed == kReplacements - 1 && s_submenus->freed == kReplacements - 1;
    })) << OnUi(freed);

    CStatusBar::SystemStatusBar().RemoveStatusItem(m_item);
    m_item.reset();
    EXPECT_TRUE(WaitFor([] {
        return s_menus->freed == kReplacements && s_submenus->freed == kReplacements;
    })) << OnUi(freed);
}

// A click may change the item from its own handler, with the GTK menu it came from still on the
// stack: the menu is freed, and nothing touches it after (a use after its free is a fault that
// the address sanitizer reports).
TEST_F(StatusTray, AClickThatReplacesTheMenuOrRemovesTheItemLeavesNoFreedMenuInUse)
{
    const struct {
        const char* name;
        bool remove;
    } kCases[] = {{"the handler replaces the menu", false}, {"the handler removes the item", true}};
    // Live as long as the process: a menu may still be freed after the test has ended.
    static SWatched* const s_watched = new SWatched[std::size(kCases)];
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SWatched* const watched = &s_watched[&c - kCases];
        if (!m_item) {
            SetUp();
        }
        const std::shared_ptr<CMenu> next = Menu("D", "fourth");
        const std::shared_ptr<CMenu> menu = Menu("A");
        const std::weak_ptr<CStatusItem> weak = m_item; // the item holds the handler
        menu->Items()[0]->SetClickHandler([this, weak, next, remove = c.remove](CMenuItem&) {
            const std::shared_ptr<CStatusItem> item = weak.lock();
            if (remove) {
                CStatusBar::SystemStatusBar().RemoveStatusItem(item);
            } else {
                item->SetMenu(next);
            }
            m_clicks.push_back("handled");
        });
        m_item->SetMenu(menu);
        Open();
        ASSERT_TRUE(OnUi([watched] {
            return WatchShownMenu(*watched);
        }));
        ClickOn([] {
            return FindEntry("Open drive");
        });
        ASSERT_TRUE(WaitFor([this] {
            return !m_clicks.empty();
        })) << "the click was not delivered";
        EXPECT_TRUE(WaitFor([watched] {
            return watched->freed == 2;
        })) << OnUi([watched] {
            return watched->freed;
        }) << " of 2 freed";
        if (c.remove) {
            EXPECT_TRUE(WaitFor([] {
                return EmbeddedIcon() == nullptr;
            })) << "the icon stays";
            m_item.reset();
        } else {
            // The new menu opens and takes a click.
            Open("fourth");
            ClickOn([] {
                return FindEntry("fourth");
            });
            EXPECT_TRUE(WaitFor([this] {
                return m_clicks.size() == 2;
            })) << "the new menu's click was not delivered";
            EXPECT_EQ(Clicks(), (std::vector<std::string>{"handled", "D:fourth"}));
            CStatusBar::SystemStatusBar().RemoveStatusItem(m_item);
            m_item.reset();
        }
        OnUi([this] {
            m_clicks.clear();
            return true;
        });
    }
}

// An item removed while its menu is open takes the menu down and frees it.
TEST_F(StatusTray, AnItemRemovedWhileItsMenuIsOpenFreesTheMenu)
{
    Open();
    static SWatched* const s_open = new SWatched;
    ASSERT_TRUE(OnUi([] {
        return WatchShownMenu(*s_open);
    }));
    CStatusBar::SystemStatusBar().RemoveStatusItem(m_item);
    m_item.reset();
    EXPECT_TRUE(WaitFor([] {
        return s_open->freed == 2 && FindEntry("second") == nullptr;
    })) << OnUi([] {
        return s_open->freed;
    }) << " of 2 freed";
    // A click where the menu was reaches no freed menu, and a new item's menu opens.
    EXPECT_EQ(std::system("xdotool click 1 >/dev/null 2>&1"), 0);
    SetUp();
    Open();
}

// The label of a menu entry and where it lies on the screen, and the screen's work area.
struct SShownLabel {
    bool found = false;
    std::string text;
    bool ellipsized = false;
    bool textInside = false;    // its lines lie within the label
    bool cutAtCharacter = true; // each run of the line starts at a character
    GdkRectangle label{}, menu{}, screen{};
};

SShownLabel ShownLabel(const std::string& title)
{
    SShownLabel shown;
    GtkWidget* entry = FindEntry(title);
    GtkWidget* child = entry != nullptr ? gtk_bin_get_child(GTK_BIN(entry)) : nullptr;
    if (child == nullptr || !GTK_IS_LABEL(child) || !gtk_widget_get_mapped(child)) {
        return shown;
    }
    shown.found = true;
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(child));
    shown.text = pango_layout_get_text(layout);
    shown.ellipsized = pango_layout_is_ellipsized(layout) != FALSE;
    PangoRectangle lines;
    pango_layout_get_pixel_extents(layout, nullptr, &lines);
    int x = 0;
    int y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(child), &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(child, &allocation);
    // The layout's offsets are in the window of the label, as its allocation is.
    shown.textInside = x + lines.x >= allocation.x && x + lines.x + lines.width <= allocation.x + allocation.width;
    for (GSList* run = pango_layout_get_line_readonly(layout, 0)->runs; run != nullptr; run = run->next) {
        const PangoItem* item = static_cast<PangoGlyphItem*>(run->data)->item;
        const unsigned char lead = static_cast<unsigned char>(shown.text[static_cast<size_t>(item->offset)]);
        shown.cutAtCharacter = shown.cutAtCharacter && (lead & 0xC0) != 0x80;
    }
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(child), &originX, &originY);
    shown.label = GdkRectangle{originX + allocation.x, originY + allocation.y, allocation.width, allocation.height};
    GdkWindow* menu = gtk_widget_get_window(gtk_widget_get_toplevel(child));
    gdk_window_get_frame_extents(menu, &shown.menu);
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(menu), menu), &shown.screen);
    return shown;
}

bool Inside(const GdkRectangle& inner, const GdkRectangle& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string Text(const GdkRectangle& rect)
{
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height);
}

// Entries of 300 characters, Japanese and English, in the menu and its submenu, end in an ellipsis
// within the screen, cut between two characters; a short one is shown as it is.
TEST_F(StatusTray, AnEntryTooLongForTheScreenEndsInAnEllipsisInsideIt)
{
    const auto repeated = [](const std::string& part) {
        std::string text;
        while (g_utf8_strlen(text.c_str(), -1) < 300) {
            text += part;
        }
        gchar* cut = g_utf8_substring(text.c_str(), 0, 300);
        text = cut;
        g_free(cut);
        return text;
    };
    const std::string japanese = repeated("経理部の決算報告書（最終版）を開く・");
    const std::string english = repeated("Open the revised annual report of the finance department, ");
    auto menu = std::make_shared<CMenu>();
    menu->AddItem(std::make_shared<CMenuItem>("Open drive"));
    menu->AddItem(std::make_shared<CMenuItem>(japanese));
    auto more = std::make_shared<CMenuItem>("More");
    more->SetSubmenu(std::make_shared<CMenu>());
    more->Submenu()->AddItem(std::make_shared<CMenuItem>(english));
    menu->AddItem(more);
    m_item->SetMenu(menu);
    Open("Open drive");
    ClickOn([] {
        return FindEntry("More");
    });
    ASSERT_TRUE(WaitFor([english] {
        return EntryMapped(english);
    })) << "the submenu did not open";
    for (const std::string& title : {std::string("Open drive"), japanese, english}) {
        SCOPED_TRACE(title.substr(0, 30));
        const SShownLabel shown = OnUi([title] {
            return ShownLabel(title);
        });
        ASSERT_TRUE(shown.found);
        EXPECT_EQ(title, shown.text);
        EXPECT_EQ(title != "Open drive", shown.ellipsized);
        EXPECT_TRUE(shown.textInside);
        EXPECT_TRUE(shown.cutAtCharacter);
        EXPECT_TRUE(Inside(shown.label, shown.menu)) << Text(shown.label) << " in " << Text(shown.menu);
        EXPECT_TRUE(Inside(shown.menu, shown.screen)) << Text(shown.menu) << " on " << Text(shown.screen);
    }
    EXPECT_EQ(0, std::system("import -window root '" STATUS_MENU_SCREENSHOT_PATH "' >/dev/null 2>&1"));
}

} // namespace
