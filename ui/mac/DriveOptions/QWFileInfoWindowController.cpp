/*
 * Fills and lays out the file info window for one path and keeps it in step with the agent.
 * initializeByPath checks that the agent runs and fetches the node's info. It then fills every
 * section through setupAllComponents, which stores the commands from the provider's descriptors in
 * members for the control actions, registers a close listener and lays out the window.
 * updateControls repeats the fetch and fill after an action and on each later DidBecomeMain.
 * updateSize stacks each section's rows from the bottom and sizes the window to them; when the
 * window would outgrow the screen it moves the sections into a scroll view, which the next layout
 * takes out again.
 */
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "ipc/Core/IpcException.h"
#include "opl/encode/StrConv.h"
#include "platform/appkit/Application.h"
#include "platform/textmeasure/TextMeasure.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
#include "ui/mac/DriveOptions/IpcMainService.h"
#include "ui/mac/DriveOptions/QWFileSizeFormatter.h"
#include "ui/mac/DriveOptions/QWI18n.h"
#include "ui/mac/DriveOptions/Utf8Text.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

using opl::CStrW;
using opl::RetCodeFull;

typedef opl::CSimpleSmartPtrT<pluginservice::UIControlDescriptor> SpDescriptor;
typedef opl::CSimpleSmartPtrT<CIpcMainService::PluginService> SpPluginService;
typedef opl::CSimpleSmartPtrT<CIpcMainService::DriveOptionsProvider> SpProvider;

// kGap is the space between stacked rows and the inset of a text field inside its row;
// kTextPadding is added to the measured text height.
constexpr int kGap = 3;
constexpr double kTextPadding = 8.0;

// How the info line of an IPC exception names its place.
enum class EExceptionLine { Plain, NameSpace, NameColon };

// Runs one remote call so that nothing it throws leaves the method.
template <class F>
RetCodeFull Guarded(const char* method, EExceptionLine line, F&& call)
{
    // Each exception kind becomes rc. An IPC exception becomes O_E_FAILURE with one of three info
    // lines; for example, NameColon with method "m" gives "m exception: <info>". A thrown return
    // code is kept as itself, and anything else goes through SetRetCodeFromCurrentException.
    RetCodeFull rc;
    try {
        call();
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE);
        switch (line) {
        case EExceptionLine::Plain:
            rc.AddInfo("Exception: %s", exception.GetInfo());
            break;
        case EExceptionLine::NameSpace:
            rc.AddInfo("%s exception %s", method, exception.GetInfo());
            break;
        case EExceptionLine::NameColon:
            rc.AddInfo("%s exception: %s", method, exception.GetInfo());
            break;
        }
    } catch (const RetCodeFull& thrown) {
        rc = thrown;
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(rc);
    }
    return rc;
}

RetCodeFull NoNodeInfo(const char* method, int line)
{
    RetCodeFull rc(O_E_NULL_POINTER);
    rc.AddInfo("%s:%d->%s", method, line, "NodeInfo");
    return rc;
}

const wchar_t* WideOf(const CStrW& text)
{
    // A null string becomes an empty literal, so it can be passed to a %ls conversion.
    return text.Get() != nullptr ? text.Get() : L"";
}

// The last component of a path, as a file name shows it.
std::string LastPathComponent(std::string path)
{
    // Trailing slashes go first, but a lone "/" is kept: "/a/b/" gives "b", "///" gives "/", and
    // "name" without a slash stays "name".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

void SetHeightKeepingTop(appkit::CView& view, double height)
{
    const appkit::CRect frame = view.Frame();
    // The top edge stays in place: a frame at y 100 with height 50, set to height 80, moves to y
    // 70.
    view.SetFrame(appkit::MakeRect(frame.origin.x, frame.MaxY() - height, frame.size.width, height));
}

void SetOriginY(appkit::CView& view, double y)
{
    view.SetFrameOrigin(appkit::CPoint{view.Frame().origin.x, y});
}

// Stacks the views from the last to the first: a visible resizable view at the height reached,
// which grows by its height, a hidden one taking no space, any other counted where it is. The
// height they take.
double StackFromBottom(const std::vector<std::shared_ptr<appkit::CView>>& views)
{
    double total = 0;
    double y = 0;
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        appkit::CView& view = **it;
        // Trace from the last view up: a hidden resizable view of 30 adds and then removes 30; a
        // fixed view of 10 adds 10 without moving; a visible resizable view of 20 is put at 0 and
        // adds 20. The result is 30.
        total += view.Frame().size.height;
        if (driveoptions::IsResizableView(view)) {
            if (view.IsHidden()) {
                total -= view.Frame().size.height;
            } else {
                SetOriginY(view, y);
                y += view.Frame().size.height;
            }
        }
    }
    return total;
}

void LogFailure(const RetCodeFull& rc)
{
    RetCodeFull logged = rc;
    OPL_LOG_RC(driveoptions::CLogInternalProvider, opl::system::log::SevError, logged);
}

} // namespace

// ---- the close listener -------------------------------------------------------------------

long CCloseListenerImpl::AddRef()
{
    // fetch_add returns the count before the change, so adding one gives the new count.
    return m_nCount.fetch_add(1) + 1;
}

long CCloseListenerImpl::Release()
{
    // The remaining count is kept in a local, since the object may be gone by the time it is
    // returned.
    const std::int32_t remaining = m_nCount.fetch_add(-1) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void CCloseListenerImpl::closeDialogRequest()
{
    // The request arrives on the thread that delivers it. The pointer is copied into a closure
    // that closes the window on the main thread.
    QWFileInfoWindowController* controller = m_pController;
    appkit::CApplication::Shared().PostToMain([controller] {
        QWFileInfoWindowController::CloseDriveOptionsWindow(controller);
    });
}

// ---- creation -----------------------------------------------------------------------------

QWFileInfoWindowController::QWFileInfoWindowController() : m_Outlets(driveoptions::BuildFileInfoWindow())
{
    // The top-to-bottom order of the window's sections; StackFromBottom and the scroll view both
    // rely on it.
    m_lstMainViews = {m_Outlets.fileNameNSView, m_Outlets.generalNSView, m_Outlets.lockNSView,
                      m_Outlets.versioningNSView, m_Outlets.webUILinkNSView};
    appkit::CWindow& window = *m_Outlets.window;
    window.AddObserver(appkit::CWindow::DidResize, [this](appkit::CWindow&) {
        observeSize();
    });
    window.AddObserver(appkit::CWindow::WillClose, [this](appkit::CWindow&) {
        observeClose();
    });
    window.AddObserver(appkit::CWindow::DidBecomeMain, [this](appkit::CWindow&) {
        windowDidBecomeMain();
    });
    for (const auto& button : {m_Outlets.createMarkattachNSButton, m_Outlets.lockUnlockNSButton,
                               m_Outlets.refreshNSButton, m_Outlets.versionedNSButton, m_Outlets.checkedOutNSButton,
                               m_Outlets.checkInNSButton, m_Outlets.listVersionHistoryNSButton}) {
        // Each control button sends its action to this controller; the link buttons reach it
        // through the table's main controller instead.
        button->SetTarget(this);
    }
    m_Outlets.fileSizeNSTextField->SetFormatter(std::make_shared<QWFileSizeFormatter>());
    m_Outlets.webUILinksTable->setMainController(this);

    QWI18n::sharedInstance()->translateWindow(window);
    std::string title;
    // A missing bundle entry gives the fixed title.
    if (!appkit::CApplication::Shared().MainBundleInfo("QWWindowTitle", &title)) {
        title = "Drive Options";
    }
    window.SetTitle(title);
    // The window was just filled, so the first DidBecomeMain refetches nothing.
    m_bFirstBecameMain = true;
}

QWFileInfoWindowController::~QWFileInfoWindowController() = default;

std::unique_ptr<QWFileInfoWindowController> QWFileInfoWindowController::initWithFilePath(const std::string& path)
{
    std::unique_ptr<QWFileInfoWindowController> controller(new QWFileInfoWindowController());
    // The controller is created first and then filled; it is returned whatever initializeByPath
    // answered.
    controller->initializeByPath(path);
    return controller;
}

// ---- filling the window -------------------------------------------------------------------

int QWFileInfoWindowController::initializeByPath(const std::string& path)
{
    // Nothing else is done when the agent is not running, not even registering the listener.
    if (!CIpcMainService::IsDriverRunning()) {
        return kAgentNotRunning;
    }
    RetCodeFull rc;
    int code = kReady;
    bool replaced = false;
    CStrW widePath;
    SpPluginService plugin;
    opl::CSimpleSmartPtrT<NodeInfo> node;
    try {
        // c_str makes the path end at its first NUL.
        rc = opl::CStrConv::Utf8ToUtfW(opl::CStrA(path.c_str()), widePath);
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetPluginService(plugin);
    }
    if (rc.Succeeded()) {
        rc = Guarded("-[QWFileInfoWindowController initializeByPath:]", EExceptionLine::Plain, [&] {
            node = plugin->GetNodeInfo(widePath);
        });
    }
    if (rc.Succeeded()) {
        // A null node gives kNoNodeInfo, and a node whose Flag13 is zero gives kNotAvailable. rc
        // stays successful in both cases, so the listener is still registered and the window laid
        // out, while the stored path and node are left as they were.
        if (!node.IsValid()) {
            code = kNoNodeInfo;
        } else if (node->Flag13 == 0) {
            code = kNotAvailable;
        } else {
            m_sNodePath = widePath;
            m_spNodeInfo = node;
            // Set before the sections are filled, so a failure inside them still hides the window
            // below.
            replaced = true;
            rc = setupAllComponents();
        }
    }
    if (rc.Succeeded()) {
        m_spCloseListener = new CCloseListenerImpl(this);
        rc = Guarded("-[QWFileInfoWindowController initializeByPath:]", EExceptionLine::Plain, [&] {
            // Any earlier registration is dropped before this controller's listener is registered
            // for the path.
            plugin->unregisterCloseListener();
            plugin->registerCloseListener(m_spCloseListener, widePath);
        });
    }
    if (rc.Succeeded()) {
        updateSize();
    }
    if (rc.Failed()) {
        LogFailure(rc);
        // A shown window never mixes the sections of two nodes.
        if (replaced) {
            m_Outlets.window->OrderOut();
        }
        return kFailed;
    }
    return code;
}

RetCodeFull QWFileInfoWindowController::setupAllComponents()
{
    // The sections run in order, and the first failure stops the rest; those keep what an earlier
    // fill put there.
    RetCodeFull rc = setupGeneralSection();
    if (rc.Succeeded()) {
        rc = setupLockInfoSection();
    }
    if (rc.Succeeded()) {
        rc = setupVersioningSection();
    }
    if (rc.Succeeded()) {
        rc = setupRefreshButton();
    }
    if (rc.Succeeded()) {
        rc = setupWebUILinkSection();
    }
    return rc;
}

RetCodeFull QWFileInfoWindowController::setupGeneralSection()
{
    static const char* const kMethod = "-[QWFileInfoWindowController setupGeneralSection]";
    if (!m_spNodeInfo.IsValid()) {
        return NoNodeInfo(kMethod, __LINE__);
    }
    RetCodeFull rc;
    std::string url, created, modified, path;
    // Each NodeInfo text is converted to UTF-8; the first failure returns before any field is
    // written.
    rc = driveoptions::Utf8Of(m_spNodeInfo->Url, &url);
    if (rc.Succeeded()) {
        rc = driveoptions::Utf8Of(m_spNodeInfo->CreatedDate, &created);
    }
    if (rc.Succeeded()) {
        rc = driveoptions::Utf8Of(m_spNodeInfo->ModifiedDate, &modified);
    }
    if (rc.Succeeded()) {
        rc = driveoptions::Utf8Of(m_spNodeInfo->Path, &path);
    }
    if (rc.Failed()) {
        return rc;
    }
    // Cut at a NUL the path would name another file, and the window would show that file's size.
    if (path.find('\0') != std::string::npos) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s:%d->%s", kMethod, __LINE__, "Path");
        return rc;
    }
    appkit::CView& sizeRow = *m_Outlets.fileSizeNSTextField->Superview();
    struct stat attributes {};
    // Without attributes there is no size to show either.
    if (::stat(path.c_str(), &attributes) != 0 || S_ISDIR(attributes.st_mode)) {
        sizeRow.SetHidden(true);
    } else {
        sizeRow.SetHidden(false);
        // The number is shown through the QWFileSizeFormatter set in the constructor.
        m_Outlets.fileSizeNSTextField->SetObjectValue(appkit::CObjectValue::Number(attributes.st_size));
    }
    m_Outlets.filePathNSTextField->SetStringValue(path);
    m_Outlets.fileNameNSTextField->SetStringValue(LastPathComponent(path));
    m_Outlets.fileURLNSTextField->SetStringValue(url);
    m_Outlets.createdDatedNSTextField->SetStringValue(created);
    m_Outlets.modifiedDateNSTextField->SetStringValue(modified);
    // The markattach button's result becomes the section's result.
    rc = setupCreateMarkattachButton(m_spNodeInfo->Path);
    return rc;
}

RetCodeFull QWFileInfoWindowController::setupCreateMarkattachButton(const CStrW& path)
{
    SpProvider provider;
    RetCodeFull rc = CIpcMainService::GetInstance()->GetOlvaneOptionProvider(provider);
    // Cleared before asking, so a command from an earlier fill never survives, and any failure
    // leaves the button hidden.
    createMarkattachCommand.Release();
    if (rc.Succeeded()) {
        rc = Guarded("-[QWFileInfoWindowController setupCreateMarkattachButton:]", EExceptionLine::NameSpace, [&] {
            SpDescriptor descriptor = provider->GetCreateMarkattachUIDesc(path);
            if (descriptor.IsValid()) {
                createMarkattachCommand = descriptor->Command;
            }
        });
    }
    m_Outlets.createMarkattachNSView->SetHidden(!createMarkattachCommand.IsValid());
    return rc;
}

RetCodeFull QWFileInfoWindowController::setupLockInfoSection()
{
    static const char* const kMethod = "-[QWFileInfoWindowController setupLockInfoSection]";
    if (!m_spNodeInfo.IsValid()) {
        return NoNodeInfo(kMethod, __LINE__);
    }
    RetCodeFull rc;
    std::string status;
    appkit::CView& timeoutRow = *m_Outlets.lockTimeoutNSTextField->Superview();
    // An empty lock owner means unlocked and hides the timeout row.
    if (m_spNodeInfo->LockOwner.IsEmpty()) {
        QWI18n::sharedInstance()->translateText("_OOtxtUnlocked_Unlocked", &status);
        timeoutRow.SetHidden(true);
    } else {
        // The owner fills the %ls of the translated text.
        QWI18n::sharedInstance()->translateText("_txtLockedBy_Locked by %ls", &status, WideOf(m_spNodeInfo->LockOwner));
        std::string timeout;
        rc = driveoptions::Utf8Of(m_spNodeInfo->LockTimeout, &timeout);
        // If the timeout cannot be converted, neither the timeout nor the status text is updated.
        if (rc.Succeeded()) {
            m_Outlets.lockTimeoutNSTextField->SetStringValue(timeout);
            timeoutRow.SetHidden(false);
        }
    }
    if (rc.Succeeded()) {
        m_Outlets.lockStatusNSTextField->SetStringValue(status);
    }
    // The lock button is set up whatever happened above; the section's own failure takes
    // precedence over the button's.
    const RetCodeFull button = setupLockButton();
    return rc.Failed() ? rc : button;
}

namespace {

// A button whose title and command come from one descriptor: shown with them, or hidden
// (shownOrHidden) when none comes; the command stays as it was then.
template <class FAsk>
RetCodeFull SetupDescriptorButton(const char* method, EExceptionLine line, FAsk&& ask,
                                  QWFileInfoWindowController::SpCommand& command, appkit::CButton& button,
                                  appkit::CView& shownOrHidden)
{
    SpProvider provider;
    SpDescriptor descriptor;
    RetCodeFull rc = CIpcMainService::GetInstance()->GetOlvaneOptionProvider(provider);
    if (rc.Succeeded()) {
        rc = Guarded(method, line, [&] {
            descriptor = ask(*provider);
        });
    }
    // A missing descriptor or a failed call hides the view; a label that cannot be converted keeps
    // the button's old title.
    if (rc.Succeeded() && descriptor.IsValid()) {
        command = descriptor->Command;
        std::string title;
        if (driveoptions::Utf8Of(descriptor->Label, &title).Succeeded()) {
            button.SetTitle(title);
        }
        shownOrHidden.SetHidden(false);
    } else {
        shownOrHidden.SetHidden(true);
    }
    return rc;
}

} // namespace

RetCodeFull QWFileInfoWindowController::setupLockButton()
{
    // The path is empty when there is no node; the provider is asked anyway.
    const CStrW path = m_spNodeInfo.IsValid() ? m_spNodeInfo->Path : CStrW();
    // The lock button hides itself, and the refresh button hides its row.
    return SetupDescriptorButton(
        "-[QWFileInfoWindowController setupLockButton]", EExceptionLine::NameColon,
        [&](CIpcMainService::DriveOptionsProvider& provider) {
            return provider.GetLockUIDesc(path);
        },
        lockCommand, *m_Outlets.lockUnlockNSButton, *m_Outlets.lockUnlockNSButton);
}

RetCodeFull QWFileInfoWindowController::setupRefreshButton()
{
    const CStrW path = m_spNodeInfo.IsValid() ? m_spNodeInfo->Path : CStrW();
    return SetupDescriptorButton(
        "-[QWFileInfoWindowController setupRefreshButton]", EExceptionLine::NameSpace,
        [&](CIpcMainService::DriveOptionsProvider& provider) {
            return provider.GetRefreshUIDesc(path);
        },
        refreshCommand, *m_Outlets.refreshNSButton, *m_Outlets.refreshNSButton->Superview());
}

RetCodeFull QWFileInfoWindowController::setupVersioningSection()
{
    static const char* const kMethod = "-[QWFileInfoWindowController setupVersioningSection]";
    if (!m_spNodeInfo.IsValid()) {
        return NoNodeInfo(kMethod, __LINE__);
    }
    const CStrW path = m_spNodeInfo->Path;
    SpPluginService plugin;
    RetCodeFull rc = CIpcMainService::GetInstance()->GetPluginService(plugin);
    bool allowed = true;
    if (rc.Succeeded()) {
        rc = Guarded(kMethod, EExceptionLine::Plain, [&] {
            allowed = plugin->IsVersioningAllowed(path) != 0;
        });
    }
    // When versioning is not allowed, the whole section is hidden and the commands are kept as
    // they were.
    if (rc.Succeeded() && !allowed) {
        m_Outlets.versioningNSView->SetHidden(true);
        return rc;
    }
    SpProvider provider;
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetOlvaneOptionProvider(provider);
    }
    // One descriptor call while everything went well; its command, if any, into command.
    auto take = [&](SpCommand& command, auto getter) {
        if (rc.Failed()) {
            return;
        }
        rc = Guarded(kMethod, EExceptionLine::NameSpace, [&] {
            SpDescriptor descriptor = ((*provider).*getter)(path);
            if (descriptor.IsValid()) {
                command = descriptor->Command;
            }
        });
    };
    // These commands are cleared even after a failure above, so a failed fill leaves these
    // controls without commands.
    enableVersioningCommand.Release();
    disableVersioningCommand.Release();
    // Disable is only asked for when enable is absent, so at most one of the two holds a command.
    take(enableVersioningCommand, &CIpcMainService::DriveOptionsProvider::GetEnableVersioningUIDesc);
    if (!enableVersioningCommand.IsValid()) {
        take(disableVersioningCommand, &CIpcMainService::DriveOptionsProvider::GetDisableVersioningUIDesc);
    }
    checkOutCommand.Release();
    undoCheckOutCommand.Release();
    checkInCommand.Release();
    // Likewise, when there is a check-out command, the undo and check-in commands stay empty.
    take(checkOutCommand, &CIpcMainService::DriveOptionsProvider::GetCheckOutUIDesc);
    if (!checkOutCommand.IsValid()) {
        take(undoCheckOutCommand, &CIpcMainService::DriveOptionsProvider::GetUndoCheckOutUIDesc);
        take(checkInCommand, &CIpcMainService::DriveOptionsProvider::GetCheckInUIDesc);
    }
    for (SpCommand* command : {&enableVersioningCommand, &disableVersioningCommand, &checkOutCommand,
                               &undoCheckOutCommand, &checkInCommand}) {
        if (command->IsValid()) {
            // Each versioning command is marked synchronous; a failure to mark one is dropped.
            CommandContextHelper::SetContextProperty(*command, L"cmd_synchronous", CStrW(L"true")).Resume();
        }
    }
    listVersionHistoryCommand.Release();
    take(listVersionHistoryCommand, &CIpcMainService::DriveOptionsProvider::GetVersionListUIDesc);
    // On failure the controls keep their old states and enabling, though the commands above may
    // have changed.
    if (rc.Failed()) {
        return rc;
    }
    const bool checkedOut = m_spNodeInfo->CheckedOut != 0;
    m_Outlets.versioningNSView->SetHidden(false);
    m_Outlets.versionedNSButton->SetState(m_spNodeInfo->Versioned != 0 ? 1 : 0);
    // Versioning can only be toggled while the node is not checked out.
    m_Outlets.versionedNSButton->SetEnabled((enableVersioningCommand.IsValid() || disableVersioningCommand.IsValid()) &&
                                            !checkedOut);
    m_Outlets.checkedOutNSButton->SetState(checkedOut ? 1 : 0);
    m_Outlets.checkedOutNSButton->SetEnabled(checkOutCommand.IsValid() || undoCheckOutCommand.IsValid());
    m_Outlets.checkInNSButton->SetEnabled(checkInCommand.IsValid());
    m_Outlets.listVersionHistoryNSButton->SetEnabled(listVersionHistoryCommand.IsValid());
    return rc;
}

RetCodeFull QWFileInfoWindowController::setupWebUILinkSection()
{
    static const char* const kMethod = "-[QWFileInfoWindowController setupWebUILinkSection]";
    const CStrW path = m_spNodeInfo.IsValid() ? m_spNodeInfo->Path : CStrW();
    SpProvider provider;
    opl::CSimpleSmartPtrT<oipc::CArrayT<SpDescriptor>> descriptors;
    RetCodeFull rc = CIpcMainService::GetInstance()->GetOlvaneOptionProvider(provider);
    if (rc.Succeeded()) {
        rc = Guarded(kMethod, EExceptionLine::NameColon, [&] {
            descriptors = provider->GetWebUILinks(path);
        });
    }
    // A null list from the agent is a failure, not an empty section.
    if (rc.Succeeded() && !descriptors.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("%s", kMethod);
    }
    if (rc.Failed()) {
        return rc;
    }
    std::vector<std::shared_ptr<QWWebUILinkObject>> links;
    for (int at = 0; at < descriptors->GetSize() && rc.Succeeded(); ++at) {
        const SpDescriptor& descriptor = (*descriptors)[at];
        if (!descriptor.IsValid()) {
            continue; // an empty entry is skipped; the others keep their order
        }
        auto link = std::make_shared<QWWebUILinkObject>();
        std::string text;
        // A label that cannot be converted still adds its link, but it ends the loop, and the
        // table is not updated.
        rc = driveoptions::Utf8Of(descriptor->Label, &text);
        link->setText(text);
        link->setCommand(descriptor->Command);
        links.push_back(link);
    }
    if (rc.Succeeded()) {
        m_Outlets.webUILinksTable->setButtons(links);
        // The table's row follows the table, which sits at its bottom.
        appkit::CView& row = *m_Outlets.webUILinksTable->Superview();
        // The table's height is read after setButtons has filled it.
        const double height = m_Outlets.webUILinksTable->Frame().size.height;
        SetHeightKeepingTop(row, height);
        SetOriginY(*m_Outlets.webUILinksTable, 0);
    }
    return rc;
}

RetCodeFull QWFileInfoWindowController::UpdateNodeInfo()
{
    SpPluginService plugin;
    RetCodeFull rc = CIpcMainService::GetInstance()->GetPluginService(plugin);
    if (rc.Succeeded()) {
        opl::CSimpleSmartPtrT<NodeInfo> node;
        rc = Guarded("-[QWFileInfoWindowController UpdateNodeInfo]", EExceptionLine::Plain, [&] {
            node = plugin->GetNodeInfo(m_sNodePath);
        });
        if (rc.Succeeded()) {
            // A null node is stored as well; the section setups then fail with O_E_NULL_POINTER.
            m_spNodeInfo = node;
        }
    }
    return rc;
}

void QWFileInfoWindowController::updateControls()
{
    RetCodeFull rc = UpdateNodeInfo();
    if (rc.Succeeded()) {
        rc = setupAllComponents();
    }
    if (rc.Succeeded()) {
        updateSize();
    }
    if (rc.Failed()) {
        LogFailure(rc);
    }
}

void QWFileInfoWindowController::windowDidBecomeMain()
{
    if (m_bFirstBecameMain) {
        m_bFirstBecameMain = false;
        return;
    }
    updateControls();
}

// ---- layout -------------------------------------------------------------------------------

void QWFileInfoWindowController::observeSize()
{
    updateSize();
}

void QWFileInfoWindowController::updateSize()
{
    // Layout starts from the unscrolled arrangement, so the scroll view is only used when this
    // pass still needs it.
    unscrollSections();
    updateTextFieldSize(*m_Outlets.filePathNSTextField);
    updateTextFieldSize(*m_Outlets.fileURLNSTextField);
    for (const auto& section :
         {m_Outlets.generalNSView, m_Outlets.lockNSView, m_Outlets.versioningNSView, m_Outlets.webUILinkNSView}) {
        // Each section stacks its rows with kGap between them, after the two text fields have been
        // given their new heights.
        updateSubviews(*section, kGap);
    }
    updateWindowSize(m_lstMainViews);
    // The model's cursor pass after a layout: the link buttons may have moved.
    m_Outlets.webUILinksTable->resetButtonCursorRects();
    m_Outlets.window->RecordDump();
}

void QWFileInfoWindowController::updateTextFieldSize(appkit::CTextField& field)
{
    appkit::CView* row = field.Superview();
    // Only a field in a resizable row gets its height from its text.
    if (row == nullptr || !driveoptions::IsResizableView(*row)) {
        return;
    }
    const platform::textmeasure::Font font{field.Font().size, field.Font().bold};
    const float text =
        static_cast<float>(platform::textmeasure::HeightForWidth(field.StringValue(), font, field.Frame().size.width));
    // Measured text of 30 gives a row of 38 and a field of 32 at y 3.
    const double height = static_cast<double>(text) + kTextPadding;
    SetHeightKeepingTop(*row, height);
    // The field fills its row but for the gaps above and below it.
    field.SetFrame(appkit::MakeRect(field.Frame().origin.x, kGap, field.Frame().size.width, height - 2 * kGap));
}

void QWFileInfoWindowController::updateSubviews(appkit::CView& view, int offset)
{
    // Trace with offset 3: a last visible row of 30 goes to y 3, a row of 20 above it to y 36, and
    // the view becomes 59 high. Hidden and fixed rows take no space.
    double y = offset;
    const std::vector<std::shared_ptr<appkit::CView>> subviews = view.Subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        appkit::CView& row = **it;
        if (driveoptions::IsResizableView(row) && !row.IsHidden()) {
            SetOriginY(row, y);
            y += row.Frame().size.height + offset;
        }
    }
    view.SetFrameSize(appkit::CSize{view.Frame().size.width, y});
}

void QWFileInfoWindowController::updateWindowSize(const std::vector<std::shared_ptr<appkit::CView>>& views)
{
    const double total = StackFromBottom(views);
    appkit::CWindow& window = *m_Outlets.window;
    const appkit::CRect frame = window.Frame();
    double height = titleBarHeight() + total;
    // Never taller than the work area of the screen.
    const std::optional<appkit::CRect> screen = window.ScreenVisibleFrame();
    // When the window would be taller than the visible screen, it is clamped to the screen height,
    // and the sections scroll in what is left below the title bar.
    if (screen && height > screen->size.height) {
        height = screen->size.height;
        scrollSections(height - titleBarHeight());
    }
    // The top edge stays where it was, as in SetHeightKeepingTop.
    window.SetFrame(appkit::MakeRect(frame.origin.x, frame.MaxY() - height, frame.size.width, height));
}

void QWFileInfoWindowController::scrollSections(double contentHeight)
{
    appkit::CView& content = *m_Outlets.window->ContentView();
    appkit::CScrollView& scroll = *m_Outlets.sectionsNSScrollView;
    appkit::CView& document = *scroll.DocumentView();
    // The close row at its place in the content, the gap below it; the last section without it.
    appkit::CView& close = *m_Outlets.closeNSView;
    content.AddSubview(m_Outlets.closeNSView);
    // The close row is put into the content view at kGap from the bottom, and the last section is
    // restacked without it.
    SetOriginY(close, kGap);
    updateSubviews(*m_Outlets.webUILinkNSView, kGap);
    // Heights are summed while the sections still sit in the content view; the sections are then
    // added to the scroll view's document view.
    const double total = StackFromBottom(m_lstMainViews);
    for (const std::shared_ptr<appkit::CView>& view : m_lstMainViews) {
        document.AddSubview(view);
    }
    const double width = content.Frame().size.width;
    document.SetFrameSize(appkit::CSize{width, total});
    const double bottom = close.Frame().MaxY();
    // The scroll view spans from the top of the close row to the top of the content, never with a
    // negative height.
    scroll.SetFrame(appkit::MakeRect(0, bottom, width, std::max(contentHeight - bottom, 0.0)));
    content.AddSubview(m_Outlets.sectionsNSScrollView);
    scroll.ScrollDownTo(scroll.ScrolledDown());
}

void QWFileInfoWindowController::unscrollSections()
{
    // There is nothing to undo when the scroll view is in no superview.
    if (m_Outlets.sectionsNSScrollView->Superview() == nullptr) {
        return;
    }
    m_Outlets.sectionsNSScrollView->RemoveFromSuperview();
    appkit::CView& content = *m_Outlets.window->ContentView();
    for (const std::shared_ptr<appkit::CView>& view : m_lstMainViews) {
        content.AddSubview(view);
    }
    // The close row goes back into the last section.
    m_Outlets.webUILinkNSView->AddSubview(m_Outlets.closeNSView);
}

void QWFileInfoWindowController::updateViews(const std::vector<std::shared_ptr<appkit::CView>>& views, int offset)
{
    if (views.empty()) {
        return;
    }
    // Stacks downward from the first view, which stays put. With the first view's MaxY at 300 and
    // MinY at 250, a next view of 40 goes to y 207. A hidden view is placed but does not move the
    // reference.
    double reference = views.front()->Frame().MaxY() + offset;
    bool first = true;
    for (const std::shared_ptr<appkit::CView>& view : views) {
        if (!first) {
            SetOriginY(*view, reference - offset - view->Frame().size.height);
        }
        first = false;
        if (!view->IsHidden()) {
            reference = view->Frame().MinY();
        }
    }
}

void QWFileInfoWindowController::updateViews(const std::vector<std::shared_ptr<appkit::CView>>& views)
{
    updateViews(views, kGap);
}

float QWFileInfoWindowController::titleBarHeight() const
{
    // The title bar height is what a 100 by 100 frame loses to its content rect; a content height
    // of 78 gives 22.
    const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(appkit::MakeRect(0, 0, 100, 100));
    return static_cast<float>(100 - content.size.height);
}

// ---- closing ------------------------------------------------------------------------------

void QWFileInfoWindowController::observeClose()
{
    SpPluginService plugin;
    if (CIpcMainService::GetInstance()->GetPluginService(plugin).Succeeded()) {
        // The close listener registration is dropped on close; a failure to drop it is ignored.
        Guarded("-[QWFileInfoWindowController observeClose]", EExceptionLine::Plain, [&] {
            plugin->unregisterCloseListener();
        }).Resume();
    }
}

void QWFileInfoWindowController::closeDriveOptionsWindow()
{
    m_Outlets.window->PerformClose();
}

void QWFileInfoWindowController::CloseDriveOptionsWindow(void* controller)
{
    // The void* form fits the closure posted by the close listener; it must point to a controller.
    static_cast<QWFileInfoWindowController*>(controller)->closeDriveOptionsWindow();
}
