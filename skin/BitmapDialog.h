// Dialog base that is drawn over a background bitmap. The model side only: which bitmap and
// how it is drawn; the graphical front-end paints it.
#pragma once

#include "platform/Dialog.h"

#include <cstdint>
#include <span>

class CBitmapDialog : public platform::Dialog {
public:
    enum DrawMode : int { BITMAP_TILE = 0, BITMAP_STRETCH = 1, BITMAP_CENTER = 2 };

    using platform::Dialog::Dialog;

    // Takes bitmap resource `id` as the background; false (and no background) when the
    // program has no such resource.
    bool SetBitmap(int id, int mode = BITMAP_TILE);

    int BitmapId() const { return m_nBitmapId; }
    int DrawModeValue() const { return m_nDrawMode; }
    bool HasBitmap() const { return !m_Bitmap.empty(); }
    std::span<const std::uint8_t> BitmapBytes() const { return m_Bitmap; }

private:
    int m_nBitmapId = 0;
    int m_nDrawMode = BITMAP_TILE;
    std::span<const std::uint8_t> m_Bitmap;
};
