/*
 * Draws a button itself and tracks a press with its own flags. A left press or double click on an
 * enabled button sets pressed_, switches the label colour and captures the mouse. The release
 * clears these and calls the handler only when the pointer is still inside the client area.
 * Disabling, a lost capture and the release all return the button to its normal look, and each
 * change ends in Refresh, which repaints through Draw.
 */
#include "window/CustomButton.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

const wxColour wxCustomButton::kFace(161, 210, 36);
const wxColour wxCustomButton::kPressed(161, 180, 36);
const wxColour wxCustomButton::kDisabled(201, 210, 138);
const wxColour wxCustomButton::kLabel(255, 255, 255);

wxCustomButton::wxCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                               const wxSize& size, THandler handler, int text_style)
    : wxPanel(parent, id, pos, size, wxBORDER_NONE), handler_(std::move(handler)), label_(label),
      text_style_(text_style), label_colour_(kLabel), label_normal_(kLabel), label_pressed_(kLabel) {
    // Tells wx that OnPaint covers the whole area, as wxAutoBufferedPaintDC requires, so no
    // separate erase is done.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(size);
    Bind(wxEVT_PAINT, &wxCustomButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &wxCustomButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &wxCustomButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &wxCustomButton::OnDown, this);
    // A double click also counts as a press, so quick repeated clicks are not lost.
    Bind(wxEVT_LEFT_DCLICK, &wxCustomButton::OnDown, this);
    Bind(wxEVT_LEFT_UP, &wxCustomButton::OnUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &wxCustomButton::OnCaptureLost, this);
}

void wxCustomButton::SetLabel(const wxString& label) {
    label_ = label;
    Refresh();
}

bool wxCustomButton::Enable(bool enable) {
    // Returns whether the state changed, as wxWindow::Enable does.
    const bool changed = enabled_ != enable;
    enabled_ = enable;
    wxPanel::Enable(enable); // IsEnabled() answers as for any control
    // Disabling drops a press in progress so that a later release cannot call the handler.
    if (!enable) {
        if (HasCapture()) ReleaseMouse();
        pressed_ = false;
        label_colour_ = label_normal_;
        SetCursor(wxNullCursor);
    }
    Refresh();
    return changed;
}

wxColour wxCustomButton::CurrentFace() const {
    // The disabled colour takes precedence over the pressed one.
    if (!enabled_) return kDisabled;
    return pressed_ ? kPressed : kFace;
}

void wxCustomButton::Draw(wxDC& dc) const {
    const wxSize size = GetClientSize();
    // Corners outside the rounded rectangle show the parent's background.
    wxColour back = GetParent() ? GetParent()->GetBackgroundColour() : *wxWHITE;
    dc.SetBackground(wxBrush(back));
    dc.Clear();
    const wxColour face = CurrentFace();
    dc.SetBrush(wxBrush(face));
    dc.SetPen(wxPen(face));
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, kRadius);
    dc.SetFont(GetFont());
    dc.SetTextForeground(label_colour_);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Each line of the label centred, the block centred too.
    const wxArrayString lines = wxSplit(label_, '\n', '\0');
    const int line_height = dc.GetCharHeight();
    // Example: a 40 px tall button with two 15 px lines starts drawing at y = (40 - 30) / 2 = 5.
    int y = (size.y - line_height * static_cast<int>(lines.size())) / 2;
    for (const wxString& line : lines) {
        const wxSize text = dc.GetTextExtent(line);
        const int x = (size.x - text.x) / 2;
        dc.DrawText(line, x, y);
        if (text_style_ == kStyleLink) {
            dc.SetPen(wxPen(label_colour_));
            // The underline runs along the bottom of each line's measured text.
            dc.DrawLine(x, y + text.y, x + text.x, y + text.y);
        }
        y += line_height;
    }
}

void wxCustomButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void wxCustomButton::OnEnter(wxMouseEvent& event) {
    if (enabled_) SetCursor(wxCursor(wxCURSOR_HAND));
    event.Skip();
}

void wxCustomButton::OnLeave(wxMouseEvent& event) {
    // The arrow is set even when disabled, which undoes the hand cursor set by OnEnter.
    SetCursor(wxCursor(wxCURSOR_ARROW));
    event.Skip();
}

void wxCustomButton::OnDown(wxMouseEvent& event) {
    if (!enabled_) return;
    pressed_ = true;
    label_colour_ = label_pressed_;
    if (!HasCapture()) CaptureMouse(); // the release comes here even off the button
    Refresh();
}

void wxCustomButton::OnUp(wxMouseEvent& event) {
    // Capture is released before any early return, so the mouse is never left captured.
    if (HasCapture()) ReleaseMouse();
    if (!enabled_ || !pressed_) return; // pressed elsewhere, or disabled meanwhile
    pressed_ = false;
    label_colour_ = label_normal_;
    Refresh();
    // The position is in client coordinates; with the mouse captured, the release may come from
    // outside the button.
    if (!GetClientRect().Contains(event.GetPosition())) return; // released off the button
    if (handler_) {
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        handler_(click);
    }
}

void wxCustomButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    pressed_ = false;
    label_colour_ = label_normal_;
    Refresh();
}
