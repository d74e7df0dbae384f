#pragma once

#include <QIcon>
#include <QPixmap>

// The window's image list: 16 x 16 pictures drawn once, on first use. Frame
// rows: 15-26 by channel and by clean, warning or error frame; 1 a child
// row; 4 and 5 the scalar groups of channels A and B (C and D use 25 and 26);
// 14 an example file. Every other index below Count() is an empty picture.
class cqlmzyvImages {
public:
    static constexpr int Count = 27;
    static constexpr int Size = 16;

    // An empty icon for an index outside 0 .. Count - 1.
    static QIcon Icon(int index);
    static QPixmap Pixmap(int index);
};
