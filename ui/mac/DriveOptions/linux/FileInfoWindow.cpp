/*
 * Builds the file-info window's view tree and returns handles to its parts in a CFileInfoOutlets
 * value. Small helpers create rows tagged as resizable and add them to a section view. Each row is
 * either a label with a value field or a single button. The value fields and buttons are kept in
 * the outlets so the caller can fill and wire them. Five section views are stacked into the
 * window's content view in order, and the close button's row sits inside the last one.
 */
#include "ui/mac/DriveOptions/linux/FileInfoWindow.h"

#include <memory>
#include <string>

namespace driveoptions {

namespace {

using appkit::MakeRect;

constexpr double kWidth = 440;
constexpr double kLabelWidth = 110;
constexpr double kValueX = 120;
// 440 - 120 - 10 = 310, so a value field ends 10 points short of the row's right edge.
constexpr double kValueWidth = kWidth - kValueX - 10;
constexpr double kRowHeight = 22;

// Every section and row below is made here, so all of them carry the tag that IsResizableView
// tests.
std::shared_ptr<appkit::CView> Resizable(double height)
{
    auto view = std::make_shared<appkit::CView>(MakeRect(0, 0, kWidth, height));
    view->SetClassTag(kResizableViewTag);
    return view;
}

std::shared_ptr<appkit::CTextField> Field(double x, double width, const std::string& text = std::string())
{
    // Offset 3 and height 17 fit the field inside a 22-point kRowHeight row with 2 points to
    // spare.
    auto field = std::make_shared<appkit::CTextField>(MakeRect(x, 3, width, 17));
    field->SetFont(appkit::SystemFont(11));
    field->SetStringValue(text);
    return field;
}

// A row of a label and a value field; the value is handed out.
std::shared_ptr<appkit::CTextField> AddValueRow(appkit::CView& section, const std::string& label)
{
    auto row = Resizable(kRowHeight);
    row->AddSubview(Field(10, kLabelWidth, label));
    auto value = Field(kValueX, kValueWidth);
    row->AddSubview(value);
    section.AddSubview(row);
    return value;
}

// Fills the full row height; the default is a momentary push button, and callers pass Switch for
// the two toggles in the versioning section.
std::shared_ptr<appkit::CButton> Button(double x, double width, const std::string& title, const char* action,
                                        int type = appkit::CButton::MomentaryPushIn)
{
    auto button = std::make_shared<appkit::CButton>(MakeRect(x, 0, width, kRowHeight));
    button->SetTitle(title);
    button->SetButtonType(type);
    button->SetAction(action);
    button->SetFont(appkit::SystemFont(11));
    return button;
}

// The button goes in the value column (x 120, width 310), so buttons line up with the value fields
// rather than the labels.
std::shared_ptr<appkit::CButton> AddButtonRow(appkit::CView& section, const std::string& title, const char* action,
                                              int type = appkit::CButton::MomentaryPushIn)
{
    auto row = Resizable(kRowHeight);
    auto button = Button(kValueX, kValueWidth, title, action, type);
    row->AddSubview(button);
    section.AddSubview(row);
    return button;
}

// Routes the close button's action to the window; any other action name is ignored.
class CCloseTarget final : public appkit::CActionTarget {
public:
    explicit CCloseTarget(const std::shared_ptr<appkit::CWindow>& window) : m_wpWindow(window) {}
    void PerformAction(const std::string& action, appkit::CView& /*sender*/) override
    {
        if (action != "performClose:") {
            return;
        }
        // The window is held weakly, so this target does not extend its lifetime; if the window is
        // already gone, the action does nothing.
        if (const std::shared_ptr<appkit::CWindow> window = m_wpWindow.lock()) {
            window->PerformClose();
        }
    }

private:
    std::weak_ptr<appkit::CWindow> m_wpWindow;
};

} // namespace

// True only for views carrying the tag that Resizable sets.
bool IsResizableView(const appkit::CView& view)
{
    return view.ClassTag() == kResizableViewTag;
}

CFileInfoOutlets BuildFileInfoWindow()
{
    CFileInfoOutlets o;
    o.window = appkit::CWindow::Create(MakeRect(200, 200, kWidth, 460), "FileInfo");
    appkit::CView& content = *o.window->ContentView();

    // The title row holds one bold field 420 wide (the width less two 10-point margins), not a
    // label/value pair.
    o.fileNameNSView = Resizable(30);
    o.fileNameNSTextField = std::make_shared<appkit::CTextField>(MakeRect(10, 5, kWidth - 20, 20));
    o.fileNameNSTextField->SetFont(appkit::BoldSystemFont(13));
    o.fileNameNSView->AddSubview(o.fileNameNSTextField);

    o.generalNSView = Resizable(160);
    o.filePathNSTextField = AddValueRow(*o.generalNSView, "_txtPath_Path:");
    o.displayNameNSTextField = AddValueRow(*o.generalNSView, "_txtDisplayName_Display name:");
    o.fileURLNSTextField = AddValueRow(*o.generalNSView, "_txtURL_URL:");
    o.fileSizeNSTextField = AddValueRow(*o.generalNSView, "_txtSize_Size:");
    o.modifiedDateNSTextField = AddValueRow(*o.generalNSView, "_txtModified_Modified:");
    o.createdDatedNSTextField = AddValueRow(*o.generalNSView, "_txtCreated_Created:");
    o.createMarkattachNSButton =
        AddButtonRow(*o.generalNSView, "_OObtnCreateMarkattach_Create Markattach", "createMarkattach:");
    // Recovers the row holding the button through its superview, which AddButtonRow has just set,
    // so this must follow that call; shared_from_this works because the row was made with
    // make_shared.
    o.createMarkattachNSView = o.createMarkattachNSButton->Superview()->shared_from_this();

    o.lockNSView = Resizable(100);
    o.lockStatusNSTextField = AddValueRow(*o.lockNSView, "_txtLockStatus_Lock:");
    o.lockTimeoutNSTextField = AddValueRow(*o.lockNSView, "_txtLockTimeout_Lock time-out:");
    o.lockUnlockNSButton = AddButtonRow(*o.lockNSView, "_btnLock_Lock", "lockUnlock:");
    o.refreshNSButton = AddButtonRow(*o.lockNSView, "_btnRefresh_Refresh", "refresh:");

    o.versioningNSView = Resizable(100);
    o.versionedNSButton =
        AddButtonRow(*o.versioningNSView, "_OOchkVersioned_Versioned", "versionedChecked:", appkit::CButton::Switch);
    o.checkedOutNSButton = AddButtonRow(*o.versioningNSView, "_OOchkCheckedOut_Checked out",
                                        "checkedOutChecked:", appkit::CButton::Switch);
    o.checkInNSButton = AddButtonRow(*o.versioningNSView, "_OObtnCheckIn_Check in", "checkIn:");
    o.listVersionHistoryNSButton =
        AddButtonRow(*o.versioningNSView, "_OObtnVersionHistory_Version history", "listVersionHistory:");

    o.webUILinkNSView = Resizable(50);
    auto linksRow = Resizable(0);
    o.webUILinksTable = std::make_shared<QWWebUILinksView>(MakeRect(kValueX, 0, kValueWidth, 0));
    linksRow->AddSubview(o.webUILinksTable);
    o.webUILinkNSView->AddSubview(linksRow);

    // The close button: the last row of the last section, so the layout keeps it at the
    // window's bottom, in its right corner.
    auto closeRow = Resizable(kRowHeight);
    // x = 440 - 90 = 350 with width 80 leaves a 10-point right margin.
    o.closeNSButton = Button(kWidth - 90, 80, "_btnClose_Close", "performClose:");
    // The button keeps only a raw pointer to the target, so the outlets' windowTarget must stay
    // alive as long as the button can fire.
    o.windowTarget = std::make_shared<CCloseTarget>(o.window);
    o.closeNSButton->SetTarget(o.windowTarget.get());
    closeRow->AddSubview(o.closeNSButton);
    o.webUILinkNSView->AddSubview(closeRow);
    o.closeNSView = closeRow;

    o.sectionsNSScrollView = std::make_shared<appkit::CScrollView>(MakeRect(0, 0, kWidth, 0));
    o.sectionsNSScrollView->SetDocumentView(std::make_shared<appkit::CView>(MakeRect(0, 0, kWidth, 0)));

    // The close row needs no entry here because it already lives inside webUILinkNSView.
    for (const auto& view : {o.fileNameNSView, o.generalNSView, o.lockNSView, o.versioningNSView, o.webUILinkNSView}) {
        content.AddSubview(view);
    }
    return o;
}

} // namespace driveoptions
