// The devices window's placement rules without a display: wrapping to a width, the footer's
// buttons after the lower line's text, the lower line's place, and the version label.
#include "WindowFixture.h"

#include "window/DevicesLayout.h"

#include <gtest/gtest.h>

#include <string>

using namespace DevicesLayout;

namespace {

// A fixed-pitch font: 10 pixels a byte.
int Pitch10(const DString& s) {
    return 10 * s.Length();
}

std::vector<std::string> Lines(const DString& text, int width) {
    std::vector<std::string> out;
    for (const DString& l : Wrapping_Text(text, width, Pitch10))
        out.push_back(l.c_str());
    return out;
}

} // namespace

TEST(DevicesLayout, WrappingText) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        int width;
        V lines;
    } cases[] = {
        {"", 100, {""}},
        {"short", 100, {"short"}},
        {"one two three", 70, {"one two", "three"}},
        {"one two three", 130, {"one two three"}},
        // Exactly the width fits.
        {"abcde fghij", 50, {"abcde", "fghij"}},
        // The text's own breaks stay; an empty paragraph is an empty line.
        {"a\nb\n\nc", 100, {"a", "b", "", "c"}},
        {"ends with a break\n", 200, {"ends with a break"}},
        // Blanks at the end of a line take no room and are dropped.
        {"then                                   ", 60, {"then"}},
        {"aaa bbb   ", 70, {"aaa bbb"}},
        // Blanks between words are kept when the words share a line.
        {"a  b", 100, {"a  b"}},
        // A word wider than the line is cut between characters.
        {"abcdefghij", 40, {"abcd", "efgh", "ij"}},
        {"xy abcdefghij", 40, {"xy", "abcd", "efgh", "ij"}},
        // Multi-byte characters are not split.
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 40, {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lines(c.text, c.width), c.lines);
        for (const std::string& l : Lines(c.text, c.width))
            EXPECT_LE(10 * static_cast<int>(l.size()), std::max(c.width, 40));
    }
    EXPECT_EQ(JoinLines(Wrapping_Text("one two three", 70, Pitch10)), DString("one two\nthree"));
}

TEST(DevicesLayout, FooterButtonsFollowTheLastLineInsideThePanel) {
    const int W = kPanelWidth, lh = 20;
    const struct {
        const char* name;
        int lines, last_width;
        TRect update, otherunits;
    } cases[] = {
        // Right after the end of the one line, the manual search 15 pixels further on.
        {"short line", 1, 300, {325, 0, 145, 25}, {485, 0, 140, 25}},
        // On the last of three lines.
        {"three lines", 3, 100, {125, 40, 145, 25}, {285, 40, 140, 25}},
        // Ending at W - 8 exactly still fits.
        {"just fits", 1, W - 8 - 145 - 5 - 20, {W - 8 - 145, 0, 145, 25}, {20, 30, 140, 25}},
        // A last line ending past W - 153 would push the button out: it starts the next line.
        {"too long", 1, 560, {20, 20, 145, 25}, {180, 20, 140, 25}},
        {"too long, two lines", 2, 585, {20, 40, 145, 25}, {180, 40, 140, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFooterPlace f = PlaceFooter(W, 20, 0, lh, c.lines, c.last_width);
        EXPECT_EQ(f.update, c.update) << f.update.x << "," << f.update.y;
        EXPECT_EQ(f.otherunits, c.otherunits) << f.otherunits.x << "," << f.otherunits.y;
        EXPECT_LE(f.update.Right(), W);
        EXPECT_LE(f.otherunits.Right(), W);
    }
}

TEST(DevicesLayout, FooterMeasuresTheCheckTextWithoutItsTrailingBlanks) {
    // The check text ends in blanks; measured whole, its end would lie past the panel.
    const DString text("Not seeing your device? Check that it is plugged in, then"
                       "                                   ");
    std::vector<DString> lines = Wrapping_Text(text, TextWidth(kPanelWidth), Pitch10);
    ASSERT_EQ(lines.size(), 1u);
    const int last = Pitch10(lines.back());
    EXPECT_EQ(last, 570);
    TFooterPlace f = PlaceFooter(kPanelWidth, kLeftX, 0, 20, 1, last);
    EXPECT_EQ(f.update.x, kLeftX);
    EXPECT_EQ(f.update.y, 20);
    EXPECT_LE(f.update.Right(), kPanelWidth);
}

TEST(DevicesLayout, LowerLineKeepsClearOfTheListAndTheNextButton) {
    const struct {
        int above_bottom, height, y;
    } cases[] = {
        {0, 20, kLowerY}, // nothing above: its own place
        {kDeviceListY + kDeviceListHeight, 40, kLowerY},
        {330, 20, 335},                  // a tall no-devices text pushes it down
        {228, 100, kButton3Y - 5 - 100}, // a tall device information moves it up...
        {300, 100, 305},                 // ...but never over what is above it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.above_bottom * 1000 + c.height);
        EXPECT_EQ(LowerLineY(c.above_bottom, c.height), c.y);
    }
}

TEST(DevicesLayout, HorizontalRules) {
    EXPECT_EQ(Button_Pos(-3), 20);
    EXPECT_EQ(Button_Pos(0), 0);
    EXPECT_EQ(Button_Pos(7), 7);
    EXPECT_EQ(Centra_Campo_X(650, 140), 255);
    EXPECT_EQ(Centra_Campo_X(650, 330, 10), 170);
    EXPECT_EQ(Centra_Campo_X(650, 700), 20); // wider than the panel
    EXPECT_EQ(TextWidth(650), 585);
    // The fixed places a script clicks: row i of the device list, the Next button's centre.
    EXPECT_EQ(kDeviceListY + kDeviceRowHeight / 2, 163);
    EXPECT_LE(kDeviceListY + kDeviceListHeight + kGap, kLowerY);
    EXPECT_LE(kPanelWidth - kFaqRight + kFaqMaxSize, kPanelWidth - kGap); // the FAQ button ends inside
}

TEST(DevicesLayout, VersionLabelOnlyForANonZeroVersion) {
    const struct {
        const char* version;
        const char* label;
    } cases[] = {{"149", "v1.49"}, {"200", "v2.00"}, {"0", ""}, {"000", ""}, {"", ""}, {"12", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(TManagerDevices_base::VersionLabel(DString(c.version)), DString(c.label));
    }
}

class DevicesLayoutTexts : public wintest::WindowTest {};

TEST_F(DevicesLayoutTexts, NoDevicesTextNamesTheUpdateButton) {
    DString t = TManagerDevices_base::NoDevicesText();
    EXPECT_TRUE(wintest::Has(t, "press \"refresh list\"")) << t.c_str();
    EXPECT_FALSE(wintest::Has(t, "%s"));
}
