// The devices window's geometry: every fixed place and size of its controls (pixels, in the
// panel's coordinates, for a panel W wide), and the placement rules that do not need a toolkit.
// Scripts and tests rely on these numbers to find and click controls; the toolkit window
// (TManagerDevices) places its controls with them. Header and functions are widget-free.
#pragma once

#include "foundation/DString.h"

#include <functional>
#include <vector>

namespace DevicesLayout {

// The panel the main frame gives the window.
constexpr int kPanelWidth = 650;
constexpr int kPanelHeight = 450;

// Texts that may be long are W - 65 wide and wrapped; left-aligned ones start at x = 20.
constexpr int kTextMargin = 65;
constexpr int kLeftX = 20;
constexpr int kGap = 5; // between a text and what follows it

// Top right: version label and build stamp at x = W - 74 (moved left when they would pass
// W - 8; the stamp lower when the label reaches y = 30), the FAQ bitmap button at (W - 45, 75),
// at most 40 x 40.
constexpr int kVersionRight = 74;
constexpr int kVersionY = 15;
constexpr int kBuildY = 30;
constexpr int kRightMargin = 8;
constexpr int kFaqRight = 45;
constexpr int kFaqY = 75;
constexpr int kFaqMaxSize = 40;
constexpr int kFaqId = 6002;

// Top left: the WiFi invitation, its link m_button_wifi right after the invitation's text (as
// wide as its label and 20 pixels, at most kWifiLinkWidth), the WiFi error text under them.
constexpr int kWifiInvitationY = 15;
constexpr int kWifiLinkWidth = 140;
constexpr int kWifiLinkHeight = 25;
constexpr int kWifiErrorY = 48;

// The four text lines. The second centre line goes under the first when that reaches y = 170.
constexpr int kUpperY = 80;
constexpr int kUpperWaitingY = 150; // while the window waits at creation
constexpr int kCentre1Y = 150;
constexpr int kCentre2Y = 170;
constexpr int kLowerY = 315;

// The no-devices text, and m_button_downloads kGap under its last line at x = 20.
constexpr int kNoDevicesY = 135;
constexpr int kLinkButtonWidth = 140; // m_button_downloads, m_button_otherunits
constexpr int kLinkButtonHeight = 25;
constexpr int kUpdateWidth = 145;  // m_button_update
constexpr int kOtherUnitsGap = 15; // m_button_otherunits right of m_button_update
constexpr int kErrorLinkWidth = 500;
constexpr int kErrorLinkHeight = 25;

// The device list "scrolledWindowDev": fixed origin and row height, so a script can click row i
// at (kDeviceListX + kDeviceRowClickX, kDeviceListY + i * kDeviceRowHeight + kDeviceRowHeight / 2).
// Rows past kDeviceListRows scroll. The empty product list "scrolledWindowProd" lies under it.
constexpr int kDeviceListX = 20;
constexpr int kDeviceListY = 150;
constexpr int kDeviceRowHeight = 26;
constexpr int kDeviceListRows = 3;
constexpr int kDeviceListWidth = 585; // W - 65 for the 650-pixel panel
constexpr int kDeviceListHeight = kDeviceRowHeight * kDeviceListRows;
constexpr int kDeviceRowClickX = 8; // on the check box itself

// Centre: the large button, the gauge and the progress text.
constexpr int kButton1Width = 330;
constexpr int kButton1Height = 70;
constexpr int kButton1Y = 155;
constexpr int kGaugeWidth = 300;
constexpr int kGaugeHeight = 15;
constexpr int kGaugeY = 190;
constexpr int kProgressY = 225;

// The question panel: its text 325 x 175 centred above its two buttons (side by side around
// the centre with kPairGap between them, or the OK button alone centred).
constexpr int kQuestionWidth = 325;
constexpr int kQuestionHeight = 175;
constexpr int kQuestionY = 75;
constexpr int kQuestionButtonsY = 255;
constexpr int kSmallButtonWidth = 140;
constexpr int kSmallButtonHeight = 30;
constexpr int kPairGap = 20;

// The WiFi panel: the instruction under the error text, then three rows (label at W / 6,
// field at W / 6 + kWifiFieldDX): address (id 6012), password (id 6013), the fixed user; OK and
// Cancel side by side at y = 295.
constexpr int kWifiInstructionY = 70;
constexpr int kWifiRowsY = 210;
constexpr int kWifiRowStep = 28;
constexpr int kWifiFieldDX = 140;
constexpr int kWifiFieldWidth = 120;
constexpr int kWifiFieldHeight = 24;
constexpr int kWifiIpId = 6012;
constexpr int kWifiPasswordId = 6013;
constexpr int kWifiButtonsY = 295;

// The Next/Cancel button.
constexpr int kButton3Width = 140;
constexpr int kButton3Height = 30;
constexpr int kButton3Y = 375;

// The four pictures, 32 x 32, in the band under the Next button: a GPS unit and a memory card at
// the left, a desktop computer and a phone at the right. The phone goes with the WiFi panel:
// hidden while it is open, shown again after the scan.
constexpr int kPictureSize = 32;
constexpr int kPictureY = 410;
constexpr int kPictureGpsX = 20;
constexpr int kPictureCardX = 60;
constexpr int kPictureDesktopRight = 92; // x = W - 92
constexpr int kPicturePhoneRight = 52;   // x = W - 52

struct TRect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool operator==(const TRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// Where a script clicks (panel coordinates; add the panel's place on the screen).
struct TPoint {
    int x = 0, y = 0;
};
// The check box of device row i (rows past kDeviceListRows need the list scrolled first).
constexpr TPoint DeviceRowClick(int row) {
    return {kDeviceListX + kDeviceRowClickX, kDeviceListY + row * kDeviceRowHeight + kDeviceRowHeight / 2};
}
// The Next/Cancel button.
constexpr TPoint NextClick(int panel_width) {
    return {panel_width / 2, kButton3Y + kButton3Height / 2};
}
// The large button (away from the final screens, where it moves under a long message).
constexpr TPoint Button1Click(int panel_width) {
    return {panel_width / 2, kButton1Y + kButton1Height / 2};
}
// The question's OK and NO buttons when both are shown (OK alone sits at the centre).
constexpr TPoint QuestionOkClick(int panel_width) {
    return {panel_width / 2 - kPairGap / 2 - kSmallButtonWidth / 2,
            kQuestionButtonsY + kSmallButtonHeight / 2};
}
constexpr TPoint QuestionNoClick(int panel_width) {
    return {panel_width / 2 + kPairGap / 2 + kSmallButtonWidth / 2,
            kQuestionButtonsY + kSmallButtonHeight / 2};
}

// An x below 0 becomes 20.
int Button_Pos(int x);
// A control `width` wide centred in the panel, moved by offset (then Button_Pos).
int Centra_Campo_X(int panel_width, int width, int offset = 0);
// The width of wrapped texts: W - 65.
inline int TextWidth(int panel_width) {
    return panel_width - kTextMargin;
}

// Pixel width of a text in the control's font.
using TMeasure = std::function<int(const DString& text)>;

// Breaks text into lines no wider than width: at blanks, keeping the text's own line breaks; a
// word wider than the width alone is cut between characters. Blanks at the end of a line are
// dropped (they are not drawn and take no room). Never returns an empty list.
std::vector<DString> Wrapping_Text(const DString& text, int width, const TMeasure& measure);
// The lines joined with "\n".
DString JoinLines(const std::vector<DString>& lines);

// A button that follows a wrapped text: right after the end of its last line (gap pixels on),
// or at the text's left at the start of the next line when it would pass right_limit.
// last_width: the last line's width without trailing blanks.
TRect PlaceAfterText(int text_x, int text_y, int line_height, int num_lines, int last_width, int button_width,
                     int button_height, int right_limit, int gap = kGap);

// The footer: m_button_update after the lower line's text, inside the panel (right limit
// W - kRightMargin), and m_button_otherunits kOtherUnitsGap to its right (on the next line at
// the text's left when it does not fit).
struct TFooterPlace {
    TRect update;
    TRect otherunits;
};
TFooterPlace PlaceFooter(int panel_width, int text_x, int text_y, int line_height, int num_lines,
                         int last_width);

// Where the lower line starts: kLowerY, lower when what is above it (above_bottom, the bottom of
// the list or of the no-devices text and its button) reaches further, higher when its block
// (height) would reach the Next button.
int LowerLineY(int above_bottom, int height);

} // namespace DevicesLayout
