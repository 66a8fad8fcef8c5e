// wxCustomButton: the window's text button, a small panel drawn by the program: a rounded
// rectangle in the face, pressed or disabled colour with its label centred (underlined for the
// link style). A press on an enabled button followed by a release over it calls the handler with
// a button event carrying the button's id; a disabled button ignores the mouse. Window thread.
#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/event.h>
#include <wx/panel.h>

#include <functional>

class wxCustomButton : public wxPanel {
public:
    enum : int { kStyleNormal = 0, kStyleLink = 1 };
    static constexpr int kRadius = 10;
    static const wxColour kFace;     // (161, 210, 36)
    static const wxColour kPressed;  // (161, 180, 36)
    static const wxColour kDisabled; // (201, 210, 138)
    static const wxColour kLabel;    // white

    using THandler = std::function<void(wxCommandEvent&)>;

    wxCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                   const wxSize& size, THandler handler, int text_style = kStyleNormal);

    void SetLabel(const wxString& label) override;
    wxString GetLabel() const override { return label_; }
    // Set the enabled flag and repaint.
    bool Enable(bool enable = true) override;
    bool IsPressed() const { return pressed_; }
    int TextStyle() const { return text_style_; }
    // The face colour the button paints now (pressed, face or disabled).
    wxColour CurrentFace() const;
    // Paints the button on dc (its size); the paint handler and tests use it.
    void Draw(wxDC& dc) const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnDown(wxMouseEvent& event);
    void OnUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    THandler handler_;
    wxString label_;
    int text_style_;
    bool enabled_ = true;
    bool pressed_ = false;
    wxColour label_colour_, label_normal_, label_pressed_;
};
