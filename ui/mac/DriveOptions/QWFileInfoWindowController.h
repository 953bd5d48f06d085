#pragma once
// The controller of the file info window: fills its general, lock, versioning and web-link
// sections from the agent's node information and descriptors for one path, hides what the
// agent does not offer, lays the window out, and serves the close listener through which the
// agent closes the window. Main thread only, except the agent's close request, which is handed
// to the main thread. One controller serves every request of the app's life.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "ui/mac/DriveOptions/linux/FileInfoWindow.h"

class QWFileInfoWindowController;

class CCloseListenerImpl final : public com::olvane::client::drive::agent::services::pluginservice::CloseListener {
public:
    explicit CCloseListenerImpl(QWFileInfoWindowController* controller) : m_pController(controller) {}
    long AddRef() override;
    long Release() override;
    // From the agent, on an IPC thread (or on the main thread while it waits for the agent):
    // hands the close to the main thread without waiting.
    void closeDialogRequest() override;

private:
    ~CCloseListenerImpl() = default;

    std::atomic<std::int32_t> m_nCount{0};
    QWFileInfoWindowController* m_pController; // not retained: lives as long as the app
};

class QWFileInfoWindowController : public appkit::CActionTarget {
public:
    typedef com::olvane::client::drive::agent::services::pluginservice::CommandContext CommandContext;
    typedef com::olvane::client::drive::agent::services::pluginservice::NodeInfo NodeInfo;
    typedef com::olvane::client::drive::agent::services::pluginservice::CloseListener CloseListener;
    typedef opl::CSimpleSmartPtrT<CommandContext> SpCommand;

    // The codes of initializeByPath.
    static constexpr int kReady = 0;
    static constexpr int kAgentNotRunning = 667;
    static constexpr int kNoNodeInfo = 669;
    static constexpr int kNotAvailable = 670;
    static constexpr int kFailed = 690;

    // Builds, translates and titles the window (not shown); asks the agent nothing.
    QWFileInfoWindowController();
    ~QWFileInfoWindowController() override;
    QWFileInfoWindowController(const QWFileInfoWindowController&) = delete;
    QWFileInfoWindowController& operator=(const QWFileInfoWindowController&) = delete;

    // A controller prepared for path (its code is dropped).
    static std::unique_ptr<QWFileInfoWindowController> initWithFilePath(const std::string& path);

    int initializeByPath(const std::string& path);

    opl::RetCodeFull setupAllComponents();
    opl::RetCodeFull setupGeneralSection();
    opl::RetCodeFull setupCreateMarkattachButton(const opl::CStrW& path);
    opl::RetCodeFull setupLockInfoSection();
    opl::RetCodeFull setupLockButton();
    opl::RetCodeFull setupVersioningSection();
    opl::RetCodeFull setupRefreshButton();
    opl::RetCodeFull setupWebUILinkSection();
    opl::RetCodeFull UpdateNodeInfo();
    void updateControls();

    void windowDidBecomeMain();
    void observeSize();
    void updateSize();
    void updateTextFieldSize(appkit::CTextField& field);
    void updateSubviews(appkit::CView& view, int offset);
    void updateWindowSize(const std::vector<std::shared_ptr<appkit::CView>>& views);
    void updateViews(const std::vector<std::shared_ptr<appkit::CView>>& views, int offset);
    void updateViews(const std::vector<std::shared_ptr<appkit::CView>>& views);
    float titleBarHeight() const;

    void observeClose();
    void closeDriveOptionsWindow();
    static void CloseDriveOptionsWindow(void* controller);

    // The controls' actions, by their action names; each hands its command to InvokeCommand.
    void PerformAction(const std::string& action, appkit::CView& sender) override;
    void lockUnlock(appkit::CView& sender);
    void createMarkattach(appkit::CView& sender);
    void versionedChecked(appkit::CView& sender);
    void checkedOutChecked(appkit::CView& sender);
    void checkIn(appkit::CView& sender);
    void listVersionHistory(appkit::CView& sender);
    void refresh(appkit::CView& sender);
    void openWebUILink(appkit::CView& sender);

    // Sends a copy of the command to the agent and follows its answers (message boxes, the
    // error alert) until one says stop; failures are logged. The control's own context is
    // left as it was, so its next click asks again.
    void InvokeCommand(const SpCommand& command);
    // Asks the user the question of the context's message-box properties and writes the
    // answer into it (status 5 and "msg_response").
    opl::RetCodeFull showMessageDialog(SpCommand& command);

    const std::shared_ptr<appkit::CWindow>& window() const { return m_Outlets.window; }
    const driveoptions::CFileInfoOutlets& outlets() const { return m_Outlets; }
    const opl::CStrW& nodePath() const { return m_sNodePath; }
    const opl::CSimpleSmartPtrT<NodeInfo>& nodeInfo() const { return m_spNodeInfo; }
    const opl::CSimpleSmartPtrT<CloseListener>& closeListener() const { return m_spCloseListener; }

    // The commands behind the buttons, as the command loop reads them.
    SpCommand createMarkattachCommand, lockCommand, enableVersioningCommand, disableVersioningCommand, checkOutCommand,
        checkInCommand, undoCheckOutCommand, listVersionHistoryCommand, refreshCommand;

private:
    // A window too tall for its screen: the sections scroll in the content's height above the
    // close row, which keeps its place at the window's bottom.
    void scrollSections(double contentHeight);
    // The sections back in the content view and the close row in the last section, as built.
    void unscrollSections();

    driveoptions::CFileInfoOutlets m_Outlets;
    bool m_bFirstBecameMain = true;
    std::vector<std::shared_ptr<appkit::CView>> m_lstMainViews;
    opl::CStrW m_sNodePath;
    opl::CSimpleSmartPtrT<CloseListener> m_spCloseListener;
    opl::CSimpleSmartPtrT<NodeInfo> m_spNodeInfo;
};
