#pragma once
// The views of the widget model: a view tree with frames, and the controls on it (text fields
// with formatters, buttons with plain or attributed titles and target/action). The model is the
// one source of truth; a rendering backend only reads it (see Backend.h). Every call runs on the
// application's main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/ObjectValue.h"

namespace appkit {

class CMenu;
class CView;
class CWindow;

// A font of the model: its point size and weight.
struct CFont {
    double size = 13.0;
    bool bold = false;
    bool operator==(const CFont& other) const { return size == other.size && bold == other.bold; }
};

inline CFont SystemFont(double size)
{
    return CFont{size, false};
}
inline CFont BoldSystemFont(double size)
{
    return CFont{size, true};
}

// The attributes of an attributed title; empty colour means the default colour.
struct CTextAttributes {
    std::string foregroundColor;
    CFont font;
    int underlineStyle = 0;
};

// The receiver of a control's action, such as a window controller; not retained by controls.
class CActionTarget {
public:
    virtual ~CActionTarget() = default;
    virtual void PerformAction(const std::string& action, CView& sender) = 0;
};

class CView : public std::enable_shared_from_this<CView> {
public:
    explicit CView(const CRect& frame = CRect());
    virtual ~CView();
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    // The class the view stands for in dumps and in the backend ("View", "QWLinkButton", ...).
    const std::string& ClassTag() const { return m_sClassTag; }
    void SetClassTag(std::string tag) { m_sClassTag = std::move(tag); }

    const CRect& Frame() const { return m_Frame; }
    void SetFrame(const CRect& frame);
    void SetFrameOrigin(const CPoint& origin);
    void SetFrameSize(const CSize& size);
    // The view's own rectangle in its coordinates: the origin at 0,0 and the frame's size.
    CRect Bounds() const { return MakeRect(0, 0, m_Frame.size.width, m_Frame.size.height); }
    // The part of the bounds not clipped by the superviews (nor hidden); empty when none.
    CRect VisibleRect() const;

    bool IsHidden() const { return m_bHidden; }
    void SetHidden(bool hidden);
    bool NeedsDisplay() const { return m_bNeedsDisplay; }
    void SetNeedsDisplay(bool needs) { m_bNeedsDisplay = needs; }

    // The menu of the view's class (null when it has none); set on a view to stand for its
    // class's menu.
    const std::shared_ptr<CMenu>& DefaultMenu() const { return m_spDefaultMenu; }
    void SetDefaultMenu(std::shared_ptr<CMenu> menu) { m_spDefaultMenu = std::move(menu); }

    const std::vector<std::shared_ptr<CView>>& Subviews() const { return m_lstSubviews; }
    CView* Superview() const { return m_pSuperview; }
    // Moves view here from its old superview, on top of the others.
    void AddSubview(const std::shared_ptr<CView>& view);
    void RemoveFromSuperview();
    // The window whose content view tree holds the view; null when none.
    CWindow* Window() const;

    // Tests and dumps: one line per view, indented by two blanks per depth, this one at depth.
    void DumpTree(std::string& out, int depth) const;
    // The line of this view without indent and line end: tag, frame, flags and texts.
    virtual std::string DumpLine() const;

protected:
    // Tells the window's backend that something it shows changed.
    void Changed();

private:
    friend class CWindow;
    friend class CScrollView;

    std::string m_sClassTag = "View";
    CRect m_Frame;
    bool m_bHidden = false;
    bool m_bNeedsDisplay = false;
    std::shared_ptr<CMenu> m_spDefaultMenu;
    std::vector<std::shared_ptr<CView>> m_lstSubviews;
    CView* m_pSuperview = nullptr;
    CWindow* m_pWindow = nullptr; // set on a window's content view only
};

// Stand-in for NSScrollView: shows its document view (its one subview) within its own frame and
// scrolls it up and down. Unscrolled, the document's top edge lies at the view's top edge; the
// document's frame origin says where it lies now, in the view's coordinates.
class CScrollView : public CView {
public:
    explicit CScrollView(const CRect& frame = CRect());

    // Null when there is none.
    CView* DocumentView() const;
    // Takes the place of the document view there was, at the place scrolled to (clamped).
    void SetDocumentView(const std::shared_ptr<CView>& view);
    // How far the document is scrolled down from its top: from 0 to its height less the view's.
    double ScrolledDown() const { return m_dScrolledDown; }
    // Scrolls there, clamped, and places the document; also to place it again after the view or
    // the document changed size.
    void ScrollDownTo(double points);
    // For a backend: the user scrolled the shown view there, so what it shows needs no change.
    void UserScrolledTo(double points);

private:
    // The document's frame at the place scrolled to; false when it was there already.
    bool PlaceDocument(double points);

    double m_dScrolledDown = 0;
};

class CControl : public CView {
public:
    explicit CControl(const CRect& frame = CRect());

    // The text shown: the formatter's text of the object value when there is a formatter.
    virtual std::string StringValue() const;
    // Through the formatter's reading when there is one, else the text becomes the value.
    virtual void SetStringValue(const std::string& text);
    const CObjectValue& ObjectValue() const { return m_ObjectValue; }
    void SetObjectValue(const CObjectValue& value);
    const std::shared_ptr<CFormatter>& Formatter() const { return m_spFormatter; }
    void SetFormatter(std::shared_ptr<CFormatter> formatter);

    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled);
    int Alignment() const { return m_nAlignment; } // 0 left, 1 right, 2 centre
    void SetAlignment(int alignment) { m_nAlignment = alignment; }
    int ControlSize() const { return m_nControlSize; } // 0 regular, 1 small, 2 mini
    void SetControlSize(int size) { m_nControlSize = size; }
    const CFont& Font() const { return m_Font; }
    void SetFont(const CFont& font) { m_Font = font; }

    CActionTarget* Target() const { return m_pTarget; }
    void SetTarget(CActionTarget* target) { m_pTarget = target; }
    const std::string& Action() const { return m_sAction; }
    void SetAction(std::string action) { m_sAction = std::move(action); }
    // Sends the action to the target when the control is enabled and has both.
    void SendAction();

    std::string DumpLine() const override;

private:
    CObjectValue m_ObjectValue;
    std::shared_ptr<CFormatter> m_spFormatter;
    bool m_bEnabled = true;
    int m_nAlignment = 0;
    int m_nControlSize = 0;
    CFont m_Font;
    CActionTarget* m_pTarget = nullptr;
    std::string m_sAction;
};

class CTextField : public CControl {
public:
    explicit CTextField(const CRect& frame = CRect());
    bool IsEditable() const { return m_bEditable; }
    void SetEditable(bool editable) { m_bEditable = editable; }

private:
    bool m_bEditable = false;
};

class CButton : public CControl {
public:
    enum EButtonType {
        MomentaryLight = 0,
        PushOnPushOff = 1,
        Toggle = 2,
        Switch = 3,
        Radio = 4,
        MomentaryChange = 5,
        OnOff = 6,
        MomentaryPushIn = 7
    };
    struct CCursorRect {
        CRect rect;
        std::string cursor;
    };

    explicit CButton(const CRect& frame = CRect());

    const std::string& Title() const { return m_sTitle; }
    // A plain title; drops the attributes of an attributed one.
    void SetTitle(const std::string& title);
    bool HasAttributedTitle() const { return m_bAttributed; }
    const CTextAttributes& TitleAttributes() const { return m_TitleAttributes; }
    void SetAttributedTitle(const std::string& title, const CTextAttributes& attributes);
    // The font the title is drawn with: the attributed title's, else the control's.
    const CFont& TitleFont() const { return m_bAttributed ? m_TitleAttributes.font : Font(); }

    int ButtonType() const { return m_nButtonType; }
    void SetButtonType(int type) { m_nButtonType = type; }
    bool IsBordered() const { return m_bBordered; }
    void SetBordered(bool bordered) { m_bBordered = bordered; }
    int State() const { return m_nState; }
    void SetState(int state);

    // A button's string value is its state.
    std::string StringValue() const override;
    void SetStringValue(const std::string& text) override;

    const std::vector<CCursorRect>& CursorRects() const { return m_lstCursorRects; }
    void DiscardCursorRects() { m_lstCursorRects.clear(); }
    void AddCursorRect(const CRect& rect, const std::string& cursor) { m_lstCursorRects.push_back({rect, cursor}); }

    // A click: a switch or an on/off button changes its state, then the action goes out.
    void PerformClick();
    // Fits the size to the title on one line in its font, as the text-measuring helper
    // measures it; the origin stays.
    void SizeToFit();

    std::string DumpLine() const override;

private:
    std::string m_sTitle;
    bool m_bAttributed = false;
    CTextAttributes m_TitleAttributes;
    int m_nButtonType = MomentaryPushIn;
    bool m_bBordered = true;
    int m_nState = 0;
    std::vector<CCursorRect> m_lstCursorRects;
};

// Quoted for a dump: backslash, quote and line end escaped.
std::string QuoteText(const std::string& text);

} // namespace appkit
