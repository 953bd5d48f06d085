/*
 * Views form a tree: each view owns its subviews through shared pointers and points back to its
 * superview with a raw pointer. Every setter stores its value and calls Changed, which climbs to
 * the root view and tells that root's window backend, if there is one. DumpTree writes one
 * indented line per view, and each class adds its fields in DumpLine. The scroll view places its
 * first subview by a stored scroll distance, controls turn their object value into text through an
 * optional formatter, and buttons add a title, a state and clicking.
 */
#include "platform/appkit/View.h"

#include <algorithm>

#include "platform/appkit/Backend.h"
#include "platform/textmeasure/TextMeasure.h"
#include "platform/appkit/Window.h"

namespace appkit {

std::string QuoteText(const std::string& text)
{
    // Wraps the text in double quotes, escapes backslash and quote, and writes a newline as \n;
    // for example a"b becomes "a\"b". Other characters pass through unchanged.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// ---- CView --------------------------------------------------------------------------------

CView::CView(const CRect& frame) : m_Frame(frame)
{
}

CView::~CView()
{
    // Subviews held elsewhere can outlive this view; clearing their back pointers keeps Window and
    // RemoveFromSuperview from following a destroyed parent.
    for (const std::shared_ptr<CView>& view : m_lstSubviews) {
        view->m_pSuperview = nullptr;
    }
}

void CView::SetFrame(const CRect& frame)
{
    m_Frame = frame;
    Changed();
}

void CView::SetFrameOrigin(const CPoint& origin)
{
    m_Frame.origin = origin;
    Changed();
}

void CView::SetFrameSize(const CSize& size)
{
    m_Frame.size = size;
    Changed();
}

CRect CView::VisibleRect() const
{
    if (m_bHidden) {
        return CRect();
    }
    CRect visible = Bounds();
    // Clip by each ancestor, in the ancestor's coordinates, then come back.
    double dx = 0;
    double dy = 0;
    const CView* view = this;
    // For example, with bounds starting at the origin, a 50-wide view at x 10 in a 40-wide parent
    // covers 10..60, is clipped to 10..40, and is shifted back to 0..30.
    for (const CView* parent = m_pSuperview; parent != nullptr; view = parent, parent = parent->m_pSuperview) {
        // A hidden ancestor hides the whole subtree.
        if (parent->m_bHidden) {
            return CRect();
        }
        dx += view->m_Frame.origin.x;
        dy += view->m_Frame.origin.y;
        visible = IntersectRect(OffsetRect(visible, view->m_Frame.origin.x, view->m_Frame.origin.y), parent->Bounds());
        if (visible.IsEmpty()) {
            return CRect();
        }
    }
    return OffsetRect(visible, -dx, -dy);
}

void CView::SetHidden(bool hidden)
{
    m_bHidden = hidden;
    Changed();
}

void CView::AddSubview(const std::shared_ptr<CView>& view)
{
    if (!view || view.get() == this) {
        return;
    }
    // The argument may be an element of the old parent's list; keep holds the view alive while
    // RemoveFromSuperview erases that element.
    std::shared_ptr<CView> keep = view;
    // Adding a view to its current parent again moves it to the end of the list rather than
    // listing it twice.
    view->RemoveFromSuperview();
    view->m_pSuperview = this;
    m_lstSubviews.push_back(view);
    Changed();
}

void CView::RemoveFromSuperview()
{
    CView* parent = m_pSuperview;
    if (parent == nullptr) {
        return;
    }
    m_pSuperview = nullptr;
    // This needs the view to be owned by a shared_ptr; the extra reference keeps it alive while
    // the parent's list drops its own reference.
    std::shared_ptr<CView> keep = shared_from_this();
    auto& list = parent->m_lstSubviews;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const std::shared_ptr<CView>& v) {
                                  return v.get() == this;
                              }),
               list.end());
    // The parent is told, because the removed view no longer reaches a window.
    parent->Changed();
}

CWindow* CView::Window() const
{
    const CView* root = this;
    while (root->m_pSuperview != nullptr) {
        root = root->m_pSuperview;
    }
    return root->m_pWindow;
}

void CView::Changed()
{
    // Views that are not under a window with a backend change without telling anyone.
    CWindow* window = Window();
    if (window != nullptr && window->Backend() != nullptr) {
        window->Backend()->ViewChanged(*window, *this);
    }
}

void CView::DumpTree(std::string& out, int depth) const
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += DumpLine();
    out += '\n';
    for (const std::shared_ptr<CView>& view : m_lstSubviews) {
        view->DumpTree(out, depth + 1);
    }
}

std::string CView::DumpLine() const
{
    std::string line = m_sClassTag + " " + RectText(m_Frame);
    if (m_bHidden) {
        line += " hidden";
    }
    return line;
}

// ---- CScrollView ------------------------------------------------------------------------------

CScrollView::CScrollView(const CRect& frame) : CView(frame)
{
    SetClassTag("ScrollView");
}

CView* CScrollView::DocumentView() const
{
    return Subviews().empty() ? nullptr : Subviews().front().get();
}

void CScrollView::SetDocumentView(const std::shared_ptr<CView>& view)
{
    // Every subview is removed, not only the previous document.
    while (!Subviews().empty()) {
        Subviews().front()->RemoveFromSuperview();
    }
    if (view) {
        AddSubview(view);
    }
    // The stored distance is applied again to the new document and clamped to its range.
    ScrollDownTo(m_dScrolledDown);
}

void CScrollView::ScrollDownTo(double points)
{
    if (PlaceDocument(points)) {
        DocumentView()->Changed();
    }
}

void CScrollView::UserScrolledTo(double points)
{
    PlaceDocument(points);
}

bool CScrollView::PlaceDocument(double points)
{
    CView* document = DocumentView();
    const double height = Frame().size.height;
    // For example, a frame height of 100 and a document height of 300 give a range of 200. Then 50
    // places the document at y -150, 500 clamps to 200 and y 0, and zero, a negative value or NaN
    // gives y -200.
    const double range = document != nullptr ? std::max(document->m_Frame.size.height - height, 0.0) : 0.0;
    m_dScrolledDown = points > 0 ? std::min(points, range) : 0; // no place (NaN) is the top
    if (document == nullptr) {
        return false;
    }
    const CPoint origin{0, height - document->m_Frame.size.height + m_dScrolledDown};
    // An unchanged origin returns false, so ScrollDownTo sends no notification.
    if (origin.x == document->m_Frame.origin.x && origin.y == document->m_Frame.origin.y) {
        return false;
    }
    // The origin is written directly instead of through SetFrameOrigin, so no change is sent here;
    // ScrollDownTo sends it and UserScrolledTo does not.
    document->m_Frame.origin = origin;
    return true;
}

// ---- CControl -----------------------------------------------------------------------------

CControl::CControl(const CRect& frame) : CView(frame)
{
    SetClassTag("Control");
}

std::string CControl::StringValue() const
{
    return m_spFormatter ? m_spFormatter->StringForObjectValue(m_ObjectValue) : m_ObjectValue.Description();
}

void CControl::SetStringValue(const std::string& text)
{
    CObjectValue value = CObjectValue::Text(text);
    // Without a formatter the text is stored as a text value; a formatter that rejects the text
    // leaves the value nil.
    if (m_spFormatter && !m_spFormatter->GetObjectValue(&value, text, nullptr)) {
        value = CObjectValue();
    }
    SetObjectValue(value);
}

void CControl::SetObjectValue(const CObjectValue& value)
{
    m_ObjectValue = value;
    Changed();
}

void CControl::SetFormatter(std::shared_ptr<CFormatter> formatter)
{
    m_spFormatter = std::move(formatter);
    Changed();
}

void CControl::SetEnabled(bool enabled)
{
    m_bEnabled = enabled;
    Changed();
}

void CControl::SendAction()
{
    if (m_bEnabled && m_pTarget != nullptr && !m_sAction.empty()) {
        m_pTarget->PerformAction(m_sAction, *this);
    }
}

std::string CControl::DumpLine() const
{
    std::string line = CView::DumpLine();
    if (!m_bEnabled) {
        line += " disabled";
    }
    // The value goes through StringValue, so the formatter's text is what gets printed.
    line += " value=" + QuoteText(StringValue());
    return line;
}

// ---- CTextField ---------------------------------------------------------------------------

CTextField::CTextField(const CRect& frame) : CControl(frame)
{
    SetClassTag("TextField");
}

// ---- CButton ------------------------------------------------------------------------------

CButton::CButton(const CRect& frame) : CControl(frame)
{
    SetClassTag("Button");
}

void CButton::SetTitle(const std::string& title)
{
    m_sTitle = title;
    // A plain title drops the attributes, so DumpLine prints no font, color or underline.
    m_bAttributed = false;
    m_TitleAttributes = CTextAttributes();
    Changed();
}

void CButton::SetAttributedTitle(const std::string& title, const CTextAttributes& attributes)
{
    m_sTitle = title;
    m_bAttributed = true;
    m_TitleAttributes = attributes;
    Changed();
}

void CButton::SetState(int state)
{
    m_nState = state;
    Changed();
}

std::string CButton::StringValue() const
{
    return std::to_string(m_nState);
}

void CButton::SetStringValue(const std::string& text)
{
    // Reads a leading integer from the text: "1" gives state 1, and text without leading digits
    // gives 0.
    SetState(static_cast<int>(CObjectValue::Text(text).LongLongValue()));
}

void CButton::PerformClick()
{
    if (!IsEnabled()) {
        return;
    }
    // Only these four types toggle: state 0 becomes 1, and any other state, such as -1, becomes 0.
    // Other types only send the action.
    if (m_nButtonType == Switch || m_nButtonType == PushOnPushOff || m_nButtonType == OnOff ||
        m_nButtonType == Toggle) {
        SetState(m_nState == 0 ? 1 : 0);
    }
    SendAction();
}

void CButton::SizeToFit()
{
    const platform::textmeasure::Font font{TitleFont().size, TitleFont().bold};
    const double width = platform::textmeasure::WidthForHeight(m_sTitle, font, Frame().size.height);
    // One line high, also for an empty title.
    const double height = platform::textmeasure::HeightForWidth(m_sTitle.empty() ? " " : m_sTitle, font, width + 1);
    SetFrameSize(CSize{width, height});
}

std::string CButton::DumpLine() const
{
    std::string line = CView::DumpLine();
    if (!IsEnabled()) {
        line += " disabled";
    }
    line += " title=" + QuoteText(m_sTitle);
    // The state is printed only for switches and radio buttons.
    if (m_nButtonType == Switch || m_nButtonType == Radio) {
        line += " state=" + std::to_string(m_nState);
    }
    if (m_bAttributed) {
        line += " font=" + std::string(m_TitleAttributes.font.bold ? "bold-" : "") +
                NumberText(m_TitleAttributes.font.size);
        if (!m_TitleAttributes.foregroundColor.empty()) {
            line += " color=" + m_TitleAttributes.foregroundColor;
        }
        if (m_TitleAttributes.underlineStyle != 0) {
            line += " underline=" + std::to_string(m_TitleAttributes.underlineStyle);
        }
    }
    if (!Action().empty()) {
        line += " action=" + Action();
    }
    for (const CCursorRect& cursor : m_lstCursorRects) {
        line += " cursor=" + cursor.cursor + RectText(cursor.rect);
    }
    return line;
}

} // namespace appkit
