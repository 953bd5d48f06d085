#pragma once
// The "FileInfo" window of the options app, built in the widget model: its views with the
// outlets that the file info window controller uses. Rows and sections that the layout may
// hide, move or resize carry the class tag "QWResizableView".

#include <memory>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "ui/mac/DriveOptions/QWWebUILinks.h"

namespace driveoptions {

inline constexpr const char* kResizableViewTag = "QWResizableView";

struct CFileInfoOutlets {
    std::shared_ptr<appkit::CWindow> window;
    std::shared_ptr<appkit::CView> fileNameNSView;
    std::shared_ptr<appkit::CTextField> fileNameNSTextField;
    std::shared_ptr<appkit::CView> generalNSView;
    std::shared_ptr<appkit::CTextField> filePathNSTextField;
    std::shared_ptr<appkit::CTextField> displayNameNSTextField;
    std::shared_ptr<appkit::CTextField> fileURLNSTextField;
    std::shared_ptr<appkit::CTextField> fileSizeNSTextField;
    std::shared_ptr<appkit::CTextField> modifiedDateNSTextField;
    std::shared_ptr<appkit::CTextField> createdDatedNSTextField;
    std::shared_ptr<appkit::CView> createMarkattachNSView;
    std::shared_ptr<appkit::CButton> createMarkattachNSButton;
    std::shared_ptr<appkit::CView> lockNSView;
    std::shared_ptr<appkit::CTextField> lockStatusNSTextField;
    std::shared_ptr<appkit::CTextField> lockTimeoutNSTextField;
    std::shared_ptr<appkit::CButton> lockUnlockNSButton;
    std::shared_ptr<appkit::CButton> refreshNSButton;
    std::shared_ptr<appkit::CView> versioningNSView;
    std::shared_ptr<appkit::CButton> versionedNSButton;
    std::shared_ptr<appkit::CButton> checkedOutNSButton;
    std::shared_ptr<appkit::CButton> checkInNSButton;
    std::shared_ptr<appkit::CButton> listVersionHistoryNSButton;
    std::shared_ptr<appkit::CButton> closeNSButton;
    // The close button's row.
    std::shared_ptr<appkit::CView> closeNSView;
    // The close button's target: its "performClose:" closes the window as the close box does.
    std::shared_ptr<appkit::CActionTarget> windowTarget;
    std::shared_ptr<appkit::CView> webUILinkNSView;
    std::shared_ptr<QWWebUILinksView> webUILinksTable;
    // Not in the window as built: where the sections scroll in a window too tall for its
    // screen, with a plain view as its document.
    std::shared_ptr<appkit::CScrollView> sectionsNSScrollView;
};

// Builds the window (not shown). Buttons get their action names; the caller sets the targets
// (but the close button's, which is the window's), the size formatter and the links view's
// controller.
CFileInfoOutlets BuildFileInfoWindow();

bool IsResizableView(const appkit::CView& view);

} // namespace driveoptions
