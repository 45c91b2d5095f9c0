/*
 * Stores the bitmap id and draw mode, then reports whether the resource exists.
 */
#include "skin/BitmapDialog.h"

#include "platform/Resources.h"

bool CBitmapDialog::SetBitmap(int id, int mode)
{
    m_nDrawMode = mode;
    m_nBitmapId = id;
    m_Bitmap = platform::FindResource("BITMAP", id);
    return !m_Bitmap.empty();
}
