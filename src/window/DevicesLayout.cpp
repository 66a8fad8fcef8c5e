/*
 * Computes text wrapping and positions for a window's layout from widths given by a caller's
 * measure function, and draws nothing itself. Wrapping_Text splits the text at line breaks, and
 * WrapParagraph fits each paragraph into lines, breaking at blanks and cutting too-wide words
 * between UTF-8 characters. PlaceAfterText and PlaceFooter put buttons after the last wrapped
 * line, or below it when they would pass the right limit. LowerLineY places a row below the block
 * above while keeping it under kButton3Y - kGap when possible.
 */
#include "window/DevicesLayout.h"

#include <algorithm>
#include <string>

namespace DevicesLayout {

namespace {

std::string RTrim(const std::string& s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

int Width(const TMeasure& measure, const std::string& s) {
    return measure(DString(s.c_str()));
}

// Length of the UTF-8 character starting at s[i].
size_t CharLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four; any other byte counts as one, and min keeps a cut-off character inside s.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return std::min(n, s.size() - i);
}

// One paragraph (no line breaks) into lines.
void WrapParagraph(const std::string& para, int width, const TMeasure& measure, std::vector<DString>& out) {
    std::string line;
    size_t i = 0;
    bool any = false;
    while (i < para.size()) {
        size_t start = para.find_first_not_of(' ', i);
        if (start == std::string::npos) break; // only blanks remain
        size_t end = para.find(' ', start);
        if (end == std::string::npos) end = para.size();
        std::string word = para.substr(start, end - start);
        // The blanks between the previous word and this one are kept as they were, so a double
        // space stays double.
        std::string candidate = line.empty() ? word : line + para.substr(i, start - i) + word;
        i = end;
        if (Width(measure, candidate) <= width) {
            line = candidate;
            continue;
        }
        // The line so far is emitted and the word starts the next line.
        if (!line.empty()) {
            out.push_back(DString(line.c_str()));
            any = true;
            line.clear();
        }
        // The word alone, cut between characters while it is too wide.
        while (Width(measure, word) > width) {
            size_t cut = 0, next = 0;
            while (next < word.size()) {
                size_t n = next + CharLength(word, next);
                // cut > 0 keeps at least one character in each piece, so the cut always advances.
                if (cut > 0 && Width(measure, word.substr(0, n)) > width) break;
                cut = next = n;
            }
            // A one-character word wider than width cannot be cut, so it goes on a line of its
            // own.
            if (cut >= word.size()) break;
            out.push_back(DString(word.substr(0, cut).c_str()));
            any = true;
            word = word.substr(cut);
        }
        line = word;
    }
    // An empty or all-blank paragraph still gives one empty line, so blank lines in the text are
    // kept; trailing blanks are trimmed.
    if (!line.empty() || !any) out.push_back(DString(RTrim(line).c_str()));
}

} // namespace

int Button_Pos(int x) {
    return x < 0 ? kLeftX : x;
}

int Centra_Campo_X(int panel_width, int width, int offset) {
    return Button_Pos((panel_width - width) / 2 + offset);
}

std::vector<DString> Wrapping_Text(const DString& text, int width, const TMeasure& measure) {
    std::vector<DString> lines;
    std::string s(text.c_str());
    size_t from = 0;
    while (true) {
        size_t nl = s.find('\n', from);
        std::string para = s.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        // Handles "\r\n" line endings.
        if (!para.empty() && para.back() == '\r') para.pop_back();
        WrapParagraph(para, width, measure, lines);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    // A closing line break adds no line of its own.
    if (lines.size() > 1 && !s.empty() && s.back() == '\n' && lines.back().IsEmpty()) lines.pop_back();
    return lines;
}

DString JoinLines(const std::vector<DString>& lines) {
    DString out("");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out << "\n";
        out << lines[i];
    }
    return out;
}

TRect PlaceAfterText(int text_x, int text_y, int line_height, int num_lines, int last_width, int button_width,
                     int button_height, int right_limit, int gap) {
    // Fewer than one line counts as one, so the button sits on the text's first row.
    if (num_lines < 1) num_lines = 1;
    TRect r;
    r.width = button_width;
    r.height = button_height;
    // The gap is added only after non-empty text; text_x 10, last_width 120 and gap 6 put the
    // button at x 136.
    r.x = text_x + last_width + (last_width > 0 ? gap : 0);
    r.y = text_y + (num_lines - 1) * line_height;
    // A button that would pass right_limit moves to the start of the row below the text.
    if (r.Right() > right_limit) {
        r.x = text_x;
        r.y = text_y + num_lines * line_height;
    }
    return r;
}

TFooterPlace PlaceFooter(int panel_width, int text_x, int text_y, int line_height, int num_lines,
                         int last_width) {
    TFooterPlace f;
    const int limit = panel_width - kRightMargin;
    f.update = PlaceAfterText(text_x, text_y, line_height, num_lines, last_width, kUpdateWidth,
                              kLinkButtonHeight, limit);
    f.otherunits = f.update;
    f.otherunits.width = kLinkButtonWidth;
    f.otherunits.x = f.update.Right() + kOtherUnitsGap;
    // The second button follows the first on its row, or moves below the first by kGap when it
    // would pass the limit.
    if (f.otherunits.Right() > limit) {
        f.otherunits.x = text_x;
        f.otherunits.y = f.update.Bottom() + kGap;
    }
    return f;
}

int LowerLineY(int above_bottom, int height) {
    int y = std::max(kLowerY, above_bottom + kGap);
    const int floor = kButton3Y - kGap;
    // A line that would run past the floor moves up to end at it, but never closer than kGap to
    // the block above, which wins when both cannot hold.
    if (y + height > floor) y = std::max(above_bottom + kGap, floor - height);
    return y;
}

} // namespace DevicesLayout
