/*
 * Returns the SVG pictures built into the program by EPicture value, either as their raw text or
 * drawn into a square wxBitmap of a requested size.
 */
#include "window/Pictures.h"

#include <wx/bmpbndl.h>

// The bytes of resources/pictures/*.svg (library dl_resources).
#define DL_PICTURE(name)                                                                                     \
    extern const unsigned char dl_picture_##name[];                                                          \
    extern const unsigned long dl_picture_##name##_size;
// Each use declares the byte array and its length for one picture; the definitions come from the
// resource library at link time.
DL_PICTURE(gps)
DL_PICTURE(card)
DL_PICTURE(desktop)
DL_PICTURE(phone)
DL_PICTURE(faq)
#undef DL_PICTURE

std::string PictureSvg(EPicture picture) {
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    // Any value outside the five cases returns an empty string, which PictureBitmap turns into an
    // empty bitmap.
    switch (picture) {
    case kPictureGps:
        data = dl_picture_gps, size = dl_picture_gps_size;
        break;
    case kPictureCard:
        data = dl_picture_card, size = dl_picture_card_size;
        break;
    case kPictureDesktop:
        data = dl_picture_desktop, size = dl_picture_desktop_size;
        break;
    case kPicturePhone:
        data = dl_picture_phone, size = dl_picture_phone_size;
        break;
    case kPictureFaq:
        data = dl_picture_faq, size = dl_picture_faq_size;
        break;
    default:
        return std::string();
    }
    // The length comes from the size symbol, not from a terminator.
    return std::string(reinterpret_cast<const char*>(data), size);
}

wxBitmap PictureBitmap(EPicture picture, int size) {
    const std::string svg = PictureSvg(picture);
    if (svg.empty()) return wxBitmap();
    // FromSVG parses a NUL-terminated copy of the text.
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(size, size));
    // size is used for both width and height. SVG text that does not parse gives an invalid bundle
    // and so an empty bitmap.
    return bundle.IsOk() ? bundle.GetBitmap(wxSize(size, size)) : wxBitmap();
}
