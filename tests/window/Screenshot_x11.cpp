// Screenshots read from the X server and the font fontconfig chooses (kept apart: Xlib's macros
// clash with the program's names).
#include "Screenshot.h"

#include <fontconfig/fontconfig.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace shots {

namespace {
// Returns one 0..255 colour component of an X pixel. It masks the pixel, shifts the bits down past
// the mask's trailing zeros, then scales from the mask's own range. For example, mask 0xF800 gives
// a shift of 11 and a max of 31, so a field value of 16 becomes 16*255/31 = 131. An 8-bit mask has
// max 255 and is returned as it stands. The zero test comes first because __builtin_ctzl has no
// defined result for 0.
unsigned char Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const unsigned long v = (pixel & mask) >> __builtin_ctzl(mask);
    const unsigned long max = mask >> __builtin_ctzl(mask);
    return static_cast<unsigned char>(max == 255 ? v : v * 255 / max);
}
} // namespace

// Grabs a rectangle of the default root window as a ZPixmap and copies it into an RGB wxImage, row
// by row. It returns an empty image if the display cannot be opened or XGetImage fails. The
// display is closed on every path after it has been opened.
wxImage CaptureRoot(int x, int y, int width, int height) {
    wxImage image;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (shot) {
        image.Create(width, height);
        // Create gives width*height*3 bytes, and out walks them in the same row-major order as the
        // two loops.
        unsigned char* out = image.GetData();
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                const unsigned long p = XGetPixel(shot, col, row);
                *out++ = Channel(p, shot->red_mask);
                *out++ = Channel(p, shot->green_mask);
                *out++ = Channel(p, shot->blue_mask);
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

// Gives the family that fontconfig would actually pick for a requested name, or an empty string if
// the name does not parse or the match has no family. The config and default substitutions must
// run before FcFontMatch. The name points into font's storage, so it is copied into matched before
// font is destroyed.
std::string MatchedFamily(const std::string& family) {
    std::string matched;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) return matched;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    FcChar8* name = nullptr;
    if (font && FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch)
        matched = reinterpret_cast<const char*>(name);
    if (font) FcPatternDestroy(font);
    FcPatternDestroy(pattern);
    return matched;
}

} // namespace shots
