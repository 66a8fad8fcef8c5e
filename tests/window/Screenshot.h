// Screenshots of real windows compared with reviewed reference pictures.
//
// PinLook() (before the toolkit starts) fixes what would make pictures differ between machines:
// DejaVu Sans only (tests/window/fonts.conf), GTK's built-in Adwaita theme at scale 1 and no
// animations. Capture() copies what the X server shows of a window. MatchesReference() compares a
// capture with tests/window/reference/<name>.png, tolerantly: a pixel differs when one of its
// channels is off by more than kChannelTolerance, and the pictures match while at most
// kMaxDifferingShare of the pixels differ. A failure writes <name>-actual.png and <name>-diff.png
// into <build>/tests/window/screenshots/ and names them. With DL_UPDATE_REFERENCES=1 the capture
// becomes the reference instead (`make references`), for review with git diff.
#pragma once

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/filefn.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/window.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace shots {

const int kChannelTolerance = 24;         // of 255, per channel: anti-aliasing; the pressed and the face
                                          // colour of a button (30 apart) still differ
const double kMaxDifferingShare = 0.0025; // of the pixels: a text caret, never a word or a button

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string SourceDir() {
    std::string d = Env("DL_SOURCE_DIR");
    return d.empty() ? std::string(DL_SOURCE_DIR) : d;
}

inline std::string BuildDir() {
    std::string d = Env("DL_BUILD_DIR");
    return d.empty() ? std::string(DL_BUILD_DIR) : d;
}

inline std::string ReferencePath(const std::string& name) {
    return SourceDir() + "/tests/window/reference/" + name + ".png";
}

inline std::string FailureDir() {
    return BuildDir() + "/tests/window/screenshots";
}

inline void MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Call before the toolkit starts (wxEntryStart): the font configuration, the theme and the GTK
// settings of the process. XDG_CONFIG_HOME must name a folder of the test's own.
inline void PinLook() {
    setenv("FONTCONFIG_FILE", (SourceDir() + "/tests/window/fonts.conf").c_str(), 1);
    setenv("GTK_THEME", "Adwaita", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GDK_SCALE", "1", 1);
    setenv("GDK_DPI_SCALE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) return;
    MakeDirs(config + "/gtk-3.0");
    std::ofstream ini(config + "/gtk-3.0/settings.ini");
    ini << "[Settings]\ngtk-enable-animations=0\ngtk-cursor-blink=0\ngtk-font-name=DejaVu Sans 10\n"
           "gtk-xft-antialias=1\ngtk-xft-hinting=1\ngtk-xft-hintstyle=hintslight\ngtk-xft-rgba=none\n"
           "gtk-xft-dpi=98304\n";
}

inline void EnsurePng() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

// What the X server shows of the screen rectangle (x, y, width, height), read from its root
// window as a screenshot tool would (Screenshot_x11.cpp); an empty image when the X server cannot
// be reached.
wxImage CaptureRoot(int x, int y, int width, int height);

// The family fontconfig draws `family` with in this process (after PinLook: "DejaVu Sans").
std::string MatchedFamily(const std::string& family);

// What the X server shows of window's client area: it must be shown, painted and not covered.
inline wxImage Capture(wxWindow* window) {
    const wxSize size = window->GetClientSize();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    return CaptureRoot(origin.x, origin.y, size.GetWidth(), size.GetHeight());
}

// Pixels of a and b with a channel off by more than the tolerance (all of them, and one more,
// when the sizes differ or one is empty); diff, when given, becomes the picture of them.
inline long CountDiffering(const wxImage& a, const wxImage& b, wxImage* diff) {
    const int w = a.GetWidth(), h = a.GetHeight();
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return static_cast<long>(w) * h + 1;
    const unsigned char* pa = a.GetData();
    const unsigned char* pb = b.GetData();
    if (diff) diff->Create(w, h);
    long n = 0;
    for (long i = 0; i < static_cast<long>(w) * h; ++i) {
        bool off = false;
        for (int c = 0; c < 3; ++c)
            off = off || std::abs(int(pa[3 * i + c]) - int(pb[3 * i + c])) > kChannelTolerance;
        n += off;
        if (diff) {
            unsigned char* pd = diff->GetData() + 3 * i;
            if (off) {
                pd[0] = 255, pd[1] = 0, pd[2] = 0;
            } else {
                // The actual picture, faded, for orientation.
                const int grey = (pa[3 * i] + pa[3 * i + 1] + pa[3 * i + 2]) / 3;
                pd[0] = pd[1] = pd[2] = static_cast<unsigned char>(192 + grey / 4);
            }
        }
    }
    return n;
}

// Compares actual with the reference picture called name (see the top of this file).
inline testing::AssertionResult MatchesReference(const wxImage& actual, const std::string& name) {
    EnsurePng();
    if (!actual.IsOk()) return testing::AssertionFailure() << name << ": nothing captured (no X server?)";
    const std::string ref_path = ReferencePath(name);
    if (Env("DL_UPDATE_REFERENCES") == "1") {
        MakeDirs(SourceDir() + "/tests/window/reference");
        if (!actual.SaveFile(ref_path, wxBITMAP_TYPE_PNG))
            return testing::AssertionFailure() << "could not write " << ref_path;
        std::cout << "screenshot: wrote reference " << ref_path << "\n";
        return testing::AssertionSuccess();
    }
    const std::string dir = FailureDir();
    const std::string actual_path = dir + "/" + name + "-actual.png";
    const std::string diff_path = dir + "/" + name + "-diff.png";
    auto save_actual = [&] {
        MakeDirs(dir);
        actual.SaveFile(actual_path, wxBITMAP_TYPE_PNG);
    };
    wxImage reference;
    {
        wxLogNull quiet;
        if (!wxFileExists(ref_path) || !reference.LoadFile(ref_path, wxBITMAP_TYPE_PNG)) {
            save_actual();
            return testing::AssertionFailure()
                   << "no reference picture " << ref_path << "; the capture is in " << actual_path
                   << " (DL_UPDATE_REFERENCES=1 or `make references` writes the references)";
        }
    }
    if (reference.GetSize() != actual.GetSize()) {
        save_actual();
        return testing::AssertionFailure()
               << name << ": the capture is " << actual.GetWidth() << "x" << actual.GetHeight()
               << ", the reference " << reference.GetWidth() << "x" << reference.GetHeight()
               << "; the capture is in " << actual_path;
    }
    wxImage diff;
    const long differing = CountDiffering(actual, reference, &diff);
    const long total = static_cast<long>(actual.GetWidth()) * actual.GetHeight();
    if (differing <= kMaxDifferingShare * total) return testing::AssertionSuccess();
    save_actual();
    diff.SaveFile(diff_path, wxBITMAP_TYPE_PNG);
    return testing::AssertionFailure()
           << name << ": " << differing << " of " << total << " pixels differ from " << ref_path
           << " (at most " << static_cast<long>(kMaxDifferingShare * total) << " may); the capture is in "
           << actual_path << ", the differences (red) in " << diff_path;
}

} // namespace shots
