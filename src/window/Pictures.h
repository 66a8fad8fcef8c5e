// The devices window's pictures, drawn for this project as SVG and carried inside the program
// (resources/pictures, library dl_resources): no file on disk is read. Window thread (toolkit
// bitmaps).
#pragma once

#include <wx/bitmap.h>

#include <string>

enum EPicture : int {
    kPictureGps = 0,
    kPictureCard,
    kPictureDesktop,
    kPicturePhone,
    kPictureFaq,
    kNumPictures
};

// The SVG text of a picture.
std::string PictureSvg(EPicture picture);
// The picture drawn size x size pixels (an invalid bitmap only if the SVG could not be read).
wxBitmap PictureBitmap(EPicture picture, int size);
