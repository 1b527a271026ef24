#pragma once
// The PNG bytes of the about box's background picture, compiled into the program. The
// source file is written at build time by the about picture painter
// (resources/about/AboutPicturePainter.cpp).

namespace quillmere {

struct VelmoraAboutPicture {
    static const unsigned char* const data;
    static const int size;
};

} // namespace quillmere
