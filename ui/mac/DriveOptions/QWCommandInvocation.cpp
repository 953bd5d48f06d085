// The actions of the file info window's controls: the command loop that hands a control's
// command to the agent and follows its answers, and the message box the agent asks for.

#include <exception>
#include <optional>
#include <string>

#include "ipc/Core/IpcException.h"
#include "opl/encode/ConvNum.h"
#include "opl/encode/StrConv.h"
#include "platform/alerts/Alerts.h"
#include "platform/appkit/Alert.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
#include "ui/mac/DriveOptions/IpcMainService.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/QWI18n.h"
#include "ui/mac/DriveOptions/QWWebUILinks.h"
#include "ui/mac/DriveOptions/Utf8Text.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

using opl::CStrW;
using opl::RetCodeFull;
typedef QWFileInfoWindowController::SpCommand SpCommand;
typedef opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty> SpProperty;

// These are the values of CommandContext::Status as the loop reads them. Done and Stop end the
// loop. Error and Failed show the error alert and end it. Ask and AskThenStop show the agent's
// message box. Answered is what the box writes before the context goes back.
constexpr int kStatusDone = 1;
constexpr int kStatusError = 2;
constexpr int kStatusFailed = 3;
constexpr int kStatusAsk = 4;
constexpr int kStatusAnswered = 5;
constexpr int kStatusAskThenStop = 6;
constexpr int kStatusStop = 7;

// Used only as the place name in the info lines of return codes.
const char* const kInvokeCommand = "-[QWFileInfoWindowController InvokeCommand:]";
const char* const kShowMessageDialog = "-[QWFileInfoWindowController showMessageDialog:]";

// A copy that shares nothing with the original, so answers written into it stay in it.
RetCodeFull DeepCopy(const pluginservice::CommandContext& from, SpCommand& out)
{
    // Copies Status, CommandId and both arrays item by item. The loop's status and response writes
    // therefore land in the copy, and a stored command such as lockCommand keeps its own state for
    // the next click.
    RetCodeFull rc;
    try {
        SpCommand copy(pluginservice::CommandContext::CreateInstance());
        copy->Status = from.Status;
        copy->CommandId = from.CommandId;
        if (from.PathArray.IsValid()) {
            copy->PathArray = oipc::CArrayT<CStrW>::CreateInstance();
            // A failed SetSize stops the copy there, and out is left untouched.
            rc = copy->PathArray->SetSize(from.PathArray->GetSize());
            for (int i = 0; rc.Succeeded() && i < from.PathArray->GetSize(); ++i) {
                (*copy->PathArray)[i] = (*from.PathArray)[i];
            }
        }
        if (rc.Succeeded() && from.Properties.IsValid()) {
            copy->Properties = oipc::CArrayT<SpProperty>::CreateInstance();
            rc = copy->Properties->SetSize(from.Properties->GetSize());
            for (int i = 0; rc.Succeeded() && i < from.Properties->GetSize(); ++i) {
                const SpProperty& property = (*from.Properties)[i];
                // A null property in the source leaves its slot as SetSize made it.
                if (property.IsValid()) {
                    SpProperty item(pluginservice::CommandContextProperty::CreateInstance());
                    item->Name = property->Name;
                    item->Value = property->Value;
                    (*copy->Properties)[i] = item;
                }
            }
        }
        if (rc.Succeeded()) {
            out = copy;
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// One remote call of the loop; nothing it throws leaves it.
RetCodeFull SendCommand(CIpcMainService::PluginService& service, SpCommand& context)
{
    RetCodeFull rc;
    try {
        // The agent answers with the next context, which replaces the local one; a null answer is
        // left for the caller to catch.
        context = service.invokeCommand(*context);
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE);
        rc.AddInfo("Exception: %s", exception.GetInfo());
    } catch (const RetCodeFull& thrown) {
        rc = thrown;
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(rc);
    }
    return rc;
}

RetCodeFull Utf8Of(CFStringRef text, std::string& out)
{
    RetCodeFull rc;
    // CFStringGetLength counts UTF-16 units, each needing at most three UTF-8 bytes, plus one byte
    // for the terminator: "abc" gets a 10-byte buffer.
    const CFIndex size = 3 * CFStringGetLength(text) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) {
        rc.Set(O_E_INVALID_PARAMETER);
        rc.AddInfo("%s", "text cannot be converted to UTF-8");
        return rc;
    }
    // Cuts the unused zero bytes after the text, so "abc" ends with size 3.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    out = std::move(buffer);
    return rc;
}

// Runs the alert modally: 1 for its first button, 0 for its second.
int RunModal(const appkit::CAlert& alert)
{
    const auto& buttons = alert.Buttons();
    // An alert without buttons passes an empty first title and no second one.
    const std::string first = buttons.empty() ? std::string() : buttons[0]->Title();
    std::optional<std::string_view> second;
    if (buttons.size() > 1) {
        second = buttons[1]->Title();
    }
    return platform::alerts::RunDialog(alert.MessageText(), alert.InformativeText(), first, second);
}

void ShowErrorAlert()
{
    appkit::CAlert alert;
    // The id-prefixed texts are replaced by translateAlert before the alert runs.
    alert.SetMessageText("_statError_Error");
    alert.SetInformativeText("_OOmsgUnknownError_Unknown Error.");
    alert.AddButtonWithTitle("_btnClose_Close");
    QWI18n::sharedInstance()->translateAlert(alert);
    RunModal(alert);
}

struct CBoxStyle {
    const char* defaultButton;
    const char* alternateButton; // null: one button
    int defaultAnswer;
    int alternateAnswer;
};

// The first row whose bits are all set in style; null for none.
const CBoxStyle* StyleOf(long style)
{
    static const struct {
        long bits;
        CBoxStyle box;
    } kStyles[] = {
        {0x50, {"_btnOK_OK", "_btnCancel_Cancel", 0x10, 0x40}},
        {0x10, {"_btnClose_Close", nullptr, 0x10, 0}},
        {0x60, {"_btnRetry_Retry", "_btnCancel_Cancel", 0x20, 0x40}},
        {0x180, {"_txtYes_Yes", "_txtNo_No", 0x80, 0x100}},
    };
    // Rows are tried in order and the first full match wins. 0x70 contains 0x50 and gets
    // OK/Cancel, though 0x60 matches too. 0x30 fails 0x50 but matches 0x10 and gets Close alone. 0
    // and 0x80 match nothing and give null.
    for (const auto& row : kStyles) {
        if ((style & row.bits) == row.bits) {
            return &row.box;
        }
    }
    return nullptr;
}

} // namespace

void QWFileInfoWindowController::PerformAction(const std::string& action, appkit::CView& sender)
{
    typedef void (QWFileInfoWindowController::*Action)(appkit::CView&);
    static const struct {
        const char* name;
        Action action;
    } kActions[] = {
        {"lockUnlock:", &QWFileInfoWindowController::lockUnlock},
        {"createMarkattach:", &QWFileInfoWindowController::createMarkattach},
        {"versionedChecked:", &QWFileInfoWindowController::versionedChecked},
        {"checkedOutChecked:", &QWFileInfoWindowController::checkedOutChecked},
        {"checkIn:", &QWFileInfoWindowController::checkIn},
        {"listVersionHistory:", &QWFileInfoWindowController::listVersionHistory},
        {"refresh:", &QWFileInfoWindowController::refresh},
        {"openWebUILink:", &QWFileInfoWindowController::openWebUILink},
    };
    // An action name that is not in the table is ignored.
    for (const auto& entry : kActions) {
        if (action == entry.name) {
            (this->*entry.action)(sender);
            return;
        }
    }
}

void QWFileInfoWindowController::lockUnlock(appkit::CView& /*sender*/)
{
    if (lockCommand.IsValid()) {
        // After the command, the node is fetched again and every section is rebuilt so the window
        // shows the result; createMarkattach, listVersionHistory and openWebUILink skip that
        // refresh.
        InvokeCommand(lockCommand);
        updateControls();
    }
}

void QWFileInfoWindowController::createMarkattach(appkit::CView& /*sender*/)
{
    if (createMarkattachCommand.IsValid()) {
        InvokeCommand(createMarkattachCommand);
    }
}

namespace {

// The command a check box runs for its new state: off first, then on; null for none.
const SpCommand* CommandForState(int state, const SpCommand& whenOff, const SpCommand& whenOn)
{
    // State 0 maps to whenOff and state 1 to whenOn. Any other state, or a missing command for the
    // state, gives null and the click does nothing.
    if (state == 0 && whenOff.IsValid()) {
        return &whenOff;
    }
    if (state == 1 && whenOn.IsValid()) {
        return &whenOn;
    }
    return nullptr;
}

} // namespace

void QWFileInfoWindowController::versionedChecked(appkit::CView& /*sender*/)
{
    // Switching the box off asks the agent to disable versioning; switching it on asks it to
    // enable versioning.
    if (const SpCommand* command =
            CommandForState(m_Outlets.versionedNSButton->State(), disableVersioningCommand, enableVersioningCommand)) {
        InvokeCommand(*command);
        updateControls();
    }
}

void QWFileInfoWindowController::checkedOutChecked(appkit::CView& /*sender*/)
{
    // Unchecking undoes the check-out; checking checks out.
    if (const SpCommand* command =
            CommandForState(m_Outlets.checkedOutNSButton->State(), undoCheckOutCommand, checkOutCommand)) {
        InvokeCommand(*command);
        updateControls();
    }
}

void QWFileInfoWindowController::checkIn(appkit::CView& /*sender*/)
{
    if (checkInCommand.IsValid()) {
        InvokeCommand(checkInCommand);
        updateControls();
    }
}

void QWFileInfoWindowController::listVersionHistory(appkit::CView& /*sender*/)
{
    if (listVersionHistoryCommand.IsValid()) {
        InvokeCommand(listVersionHistoryCommand);
    }
}

void QWFileInfoWindowController::refresh(appkit::CView& /*sender*/)
{
    if (refreshCommand.IsValid()) {
        InvokeCommand(refreshCommand);
        updateControls();
    }
}

void QWFileInfoWindowController::openWebUILink(appkit::CView& sender)
{
    // Only a link button carrying a link object has a command to run; any other sender is ignored.
    auto* button = dynamic_cast<QWLinkButton*>(&sender);
    if (button == nullptr || !button->WebUILinkObject()) {
        return;
    }
    const SpCommand command = button->WebUILinkObject()->command();
    if (command.IsValid()) {
        InvokeCommand(command);
    }
}

void QWFileInfoWindowController::InvokeCommand(const SpCommand& command)
{
    RetCodeFull rc;
    opl::CSimpleSmartPtrT<CIpcMainService::PluginService> service;
    SpCommand context;
    if (!command.IsValid()) {
        // A null command leaves rc failed, so no service is fetched and the loop below never reads
        // context.
        rc.Set(O_E_NULL_POINTER);
        rc.AddInfo("%s:%d->%s", kInvokeCommand, __LINE__, "context is null");
    }
    if (rc.Succeeded()) {
        rc = CIpcMainService::GetInstance()->GetPluginService(service);
    }
    if (rc.Succeeded()) {
        // The loop works on a copy, so its writes never reach the stored command.
        rc = DeepCopy(*command, context);
    }
    bool stopAfterBox = false;
    // Trace: an Ask context shows the box, which sets Answered and the response, and the context
    // is then sent. The agent's next context is followed until Done or Stop or an error. For
    // AskThenStop, the loop ends right after the box, without sending.
    while (rc.Succeeded() && context->Status != kStatusDone && context->Status != kStatusStop && !stopAfterBox) {
        const int status = context->Status;
        if (status == kStatusError || status == kStatusFailed) {
            CStrW dump;
            // The whole context is dumped into the logged info before the generic error alert is
            // shown.
            CommandContextHelper::DumpContext(context, dump);
            rc.Set(O_E_FAILURE);
            rc.AddInfo("%s:%d->%s\n%s", kInvokeCommand, __LINE__, "Invoke command error",
                       driveoptions::Utf8Of(dump).c_str());
            ShowErrorAlert();
            break;
        }
        if (status == kStatusAsk || status == kStatusAskThenStop) {
            rc = showMessageDialog(context);
            // A failed box leaves rc failed, and the loop ends without sending.
            stopAfterBox = status == kStatusAskThenStop;
        }
        if (rc.Succeeded() && !stopAfterBox) {
            rc = SendCommand(*service, context);
            if (rc.Succeeded() && !context.IsValid()) {
                // The agent answered no context: there is no status to follow.
                rc.Set(O_E_NULL_POINTER);
                rc.AddInfo("%s:%d->%s", kInvokeCommand, __LINE__, "context is null");
            }
        }
    }
    // Failures are only logged; the caller learns nothing of them.
    if (rc.Failed()) {
        OPL_LOG_RC(driveoptions::CLogInternalProvider, opl::system::log::SevError, rc);
    }
}

RetCodeFull QWFileInfoWindowController::showMessageDialog(SpCommand& command)
{
    RetCodeFull rc;
    if (!command.IsValid()) {
        rc.Set(O_E_NULL_POINTER);
        rc.AddInfo("%s:%d->%s", kShowMessageDialog, __LINE__, "context cannot be null");
        return rc;
    }
    CFStringRef caption = nullptr;
    CFStringRef text = nullptr;
    CStrW styleText;
    // Caption, text and style are read in turn; the first failure among them ends with its rc, and
    // no box is shown.
    rc = CommandContextHelper::GetContextPropertyCFS(command, pluginservice::CommandContextConst::get_P_MSGB_CAPTION(),
                                                     &caption);
    if (rc.Succeeded()) {
        rc = CommandContextHelper::GetContextPropertyCFS(command, pluginservice::CommandContextConst::get_P_MSGB_TEXT(),
                                                         &text);
    }
    if (rc.Succeeded()) {
        rc = CommandContextHelper::GetContextProperty(command, pluginservice::CommandContextConst::get_P_MSGB_STYLE(),
                                                      styleText);
    }
    long style = 0;
    if (rc.Succeeded()) {
        // The style is read as a decimal number; for example "80" gives 0x50.
        rc = opl::CConvNumT<CStrW, long>::Str2NumDec(styleText, &style, true);
    }
    const CBoxStyle* box = nullptr;
    if (rc.Succeeded()) {
        box = StyleOf(style);
        if (box == nullptr) {
            // A style that matches no row gives O_E_NOT_IMPLEMENTED and no box.
            rc.Set(O_E_NOT_IMPLEMENTED);
            rc.AddInfo("%s:%d->%s", kShowMessageDialog, __LINE__, "Style combination not supported");
        }
    }
    appkit::CAlert alert;
    if (rc.Succeeded()) {
        std::string message;
        std::string informative;
        rc = Utf8Of(caption, message);
        if (rc.Succeeded()) {
            rc = Utf8Of(text, informative);
        }
        // These are set even when a conversion failed; the box is only shown when both conversions
        // succeeded.
        alert.SetMessageText(message);
        alert.SetInformativeText(informative);
    }
    if (rc.Succeeded()) {
        // The default button is added first, so it is the one RunModal answers 1 for; a null
        // alternate adds no button.
        for (const char* title : {box->defaultButton, box->alternateButton}) {
            if (title != nullptr) {
                std::string translated;
                QWI18n::sharedInstance()->translateText(title, &translated);
                alert.AddButtonWithTitle(translated);
            }
        }
        const int result = RunModal(alert);
        int answer = 0;
        // Result 1 gives the default answer and 0 the alternate one. A 0 from a one-button box, or
        // any other result, is unsupported.
        if (result == 1) {
            answer = box->defaultAnswer;
        } else if (result == 0 && box->alternateButton != nullptr) {
            answer = box->alternateAnswer;
        } else {
            rc.Set(O_E_FAILURE);
            rc.AddInfo("%s:%d->%s", kShowMessageDialog, __LINE__, "Unsupported response");
        }
        if (rc.Succeeded()) {
            // Marks the context answered and stores the answer in decimal: 0x40 becomes "64".
            command->Status = kStatusAnswered;
            rc = CommandContextHelper::SetContextProperty(command,
                                                          pluginservice::CommandContextConst::get_P_MSGB_RESPONSE(),
                                                          CStrW(std::to_wstring(answer).c_str()));
        }
    }
    // Both strings are released on every path once the property reads have run, whatever failed.
    if (caption != nullptr) {
        CFRelease(caption);
    }
    if (text != nullptr) {
        CFRelease(text);
    }
    return rc;
}
