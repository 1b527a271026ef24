#pragma once
// The PNG bytes of the footer's built-in picture, compiled into the program. The source
// file is written at build time by the footer picture painter
// (resources/footer/FooterPicturePainter.cpp).

namespace quillmere {

struct VelmoraFooterPicture {
    static const unsigned char* const data;
    static const int size;
};

} // namespace quillmere
