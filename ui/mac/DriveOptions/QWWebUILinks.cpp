/*
 * Turns a list of link objects into a column of hyperlink-style buttons. setButtons drops null
 * links and resizes the view to 45 per link, keeping its top edge. It replaces every subview with
 * one QWLinkButton per link and points each at the main controller's "openWebUILink:" action. Each
 * button holds its link object and shows its text. Cursor rectangles are computed per button from
 * its visible bounds, and resetButtonCursorRects recomputes them after layout.
 */
#include "ui/mac/DriveOptions/QWWebUILinks.h"

QWLinkButton::QWLinkButton(const appkit::CRect& frame) : appkit::CButton(frame)
{
    SetClassTag("QWLinkButton");
    SetButtonType(MomentaryPushIn);
    SetBordered(false);
    SetControlSize(1);
    SetAlignment(0);
    // Computed from the frame given here; resetButtonCursorRects recomputes it once the button
    // sits in the view.
    resetCursorRects();
    SetObjectValue(appkit::CObjectValue::Text(std::string()));
}

void QWLinkButton::resetCursorRects()
{
    DiscardCursorRects();
    const appkit::CRect visible = appkit::IntersectRect(VisibleRect(), Bounds());
    if (!visible.IsEmpty()) {
        AddCursorRect(visible, "pointingHand");
    }
}

void QWLinkButton::setButtonValue(const std::shared_ptr<QWWebUILinkObject>& link)
{
    if (!link) {
        return;
    }
    setWebUILinkObject(link);
    SetAttributedTitle(link->text(), appkit::CTextAttributes{"blue", appkit::BoldSystemFont(11.0), 1});
    SizeToFit();
}

QWWebUILinksView::QWWebUILinksView(const appkit::CRect& frame) : appkit::CView(frame)
{
    SetClassTag("QWWebUILinksView");
}

void QWWebUILinksView::setButtons(const std::vector<std::shared_ptr<QWWebUILinkObject>>& links)
{
    std::vector<std::shared_ptr<QWWebUILinkObject>> shown;
    for (const std::shared_ptr<QWWebUILinkObject>& link : links) {
        if (link) {
            shown.push_back(link);
        }
    }
    // Example: 3 links give height 135. An old frame at y 100 with height 50 has MaxY 150, so the
    // new frame starts at y 15 and keeps MaxY 150.
    const double height = kHeightPerLink * static_cast<double>(shown.size());
    const appkit::CRect old = Frame();
    SetFrame(appkit::MakeRect(old.origin.x, old.MaxY() - height, old.size.width, height));

    // Iterates a copy, because each removal changes the view's subview list.
    const std::vector<std::shared_ptr<appkit::CView>> current = Subviews();
    for (const std::shared_ptr<appkit::CView>& view : current) {
        view->RemoveFromSuperview();
    }
    // With 3 links and height 135, the buttons sit at y 115, 93 and 71.
    double y = height - kFirstLinkBelowTop;
    for (const std::shared_ptr<QWWebUILinkObject>& link : shown) {
        auto button = std::make_shared<QWLinkButton>(appkit::MakeRect(0, y, 100, 18));
        button->setButtonValue(link);
        y -= kLinkStep;
        AddSubview(button);
        button->SetTarget(m_pMainController);
        button->SetAction("openWebUILink:");
    }
    resetButtonCursorRects();
    SetNeedsDisplay(true);
}

void QWWebUILinksView::resetButtonCursorRects()
{
    for (const std::shared_ptr<appkit::CView>& view : Subviews()) {
        if (auto* button = dynamic_cast<QWLinkButton*>(view.get())) {
            button->resetCursorRects();
        }
    }
}
