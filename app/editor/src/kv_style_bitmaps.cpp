// The pictures of the underline and alignment buttons, drawn rather than stored: 24 x 24 on
// white when not active, 28 x 27 on light blue with a lighter border when active.
#include "kveditor/kv_watermark_editor_dlg.h"

#include <QPainter>

namespace {

enum class Glyph { Underline, Left, Center, Right };

void DrawUnderline(QPainter& painter, int cx, int top)
{
    const QColor ink(0, 0, 0);
    // A serif capital T above a bar.
    painter.fillRect(cx - 6, top, 13, 2, ink);          // cross stroke
    painter.fillRect(cx - 6, top, 1, 4, ink);           // its serifs
    painter.fillRect(cx + 6, top, 1, 4, ink);
    painter.fillRect(cx - 1, top, 3, 12, ink);          // stem
    painter.fillRect(cx - 3, top + 11, 7, 1, ink);      // foot serif
    painter.fillRect(cx - 7, top + 14, 15, 2, ink);     // the underline
}

void DrawBars(QPainter& painter, Glyph glyph, int left, int width, int top)
{
    static constexpr int kLengths[7] = {16, 10, 14, 8, 16, 12, 6};
    for (int i = 0; i < 7; ++i) {
        const int length = kLengths[i];
        const int x = glyph == Glyph::Left ? left : glyph == Glyph::Right ? left + width - length
                                                                          : left + (width - length) / 2;
        painter.fillRect(x, top + 2 * i, length, 1, QColor(0, 0, 0));
    }
}

QImage Picture(Glyph glyph, bool active)
{
    const QSize size = active ? QSize(28, 27) : QSize(24, 24);
    QImage image(size, QImage::Format_RGB888);
    image.fill(active ? QColor(0xC1, 0xD2, 0xEE) : QColor(0xFF, 0xFF, 0xFF));
    QPainter painter(&image);
    if (active) {
        painter.setPen(QColor(0xE3, 0xEC, 0xF8));
        painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    }
    const int left = (size.width() - 16) / 2;
    const int top = (size.height() - 16) / 2 + 1;
    if (glyph == Glyph::Underline) {
        DrawUnderline(painter, size.width() / 2, top);
    } else {
        DrawBars(painter, glyph, left, 16, top);
    }
    return image;
}

}  // namespace

QImage KV_CreateStyleBitmap(int id)
{
    switch (id) {
    case 165: return Picture(Glyph::Underline, false);
    case 166: return Picture(Glyph::Left, true);
    case 167: return Picture(Glyph::Left, false);
    case 168: return Picture(Glyph::Center, true);
    case 169: return Picture(Glyph::Center, false);
    case 170: return Picture(Glyph::Right, true);
    case 171: return Picture(Glyph::Right, false);
    case 172: return Picture(Glyph::Underline, true);
    default: return QImage();
    }
}
