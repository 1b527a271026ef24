#pragma once
// The PNG bytes of the interface icons, compiled into the program. The source file is
// written at build time by the icon painter (resources/icons/IconPainter.cpp), which draws
// every icon from paths; QMInterfaceLibGlobals decodes them on first use.

namespace quillmere {

struct QMIconData {
    struct Blob {
        const unsigned char* data = nullptr;
        int size = 0;
    };

    // The PNG of an icon number; an empty blob when the number has no picture.
    static Blob find(int number);
};

} // namespace quillmere
