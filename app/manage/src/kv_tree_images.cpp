/*
 * Draws the tree's icons with QPainter, first the sheet and then a picture or a letter on top of
 * it. The id chooses both the paper colour and the figure.
 */
#include "kvmanage/kv_tree_images.h"

#include <QPainter>

namespace {

const QColor kBorder(96, 96, 96);
const QColor kBlueSheet(64, 112, 224);
const QColor kBlueLine(0, 64, 200);
// Also the ink of the letter on blue paper.
const QColor kWhiteSheet(255, 255, 255);

// A sheet of paper with a folded corner on the black mask.
void DrawSheet(QPainter& painter, const QColor& paper)
{
    // The slanted edge from (10, 0) to (13, 3) cuts the corner, and the two lines below draw its
    // fold.
    const QPoint outline[] = {{2, 0}, {10, 0}, {13, 3}, {13, 15}, {2, 15}};
    painter.setPen(kBorder);
    painter.setBrush(paper);
    painter.drawPolygon(outline, 5);
    painter.drawLine(10, 0, 10, 3);
    painter.drawLine(10, 3, 13, 3);
}

// Blue cross lines with a small picture (sky and hill) at their centre.
void DrawPicture(QPainter& painter)
{
    painter.setPen(kBlueLine);
    painter.drawLine(4, 8, 11, 8);
    painter.drawLine(7, 2, 7, 13);
    painter.setPen(kBorder);
    painter.setBrush(QColor(160, 208, 255));
    // A one-pixel pen makes the frame reach one pixel further, from (5, 6) to (10, 10).
    painter.drawRect(5, 6, 5, 4);
    painter.setPen(QColor(32, 160, 64));
    painter.drawLine(6, 9, 8, 7);
    painter.drawLine(8, 7, 9, 9);
}

// A large letter A.
void DrawLetter(QPainter& painter, const QColor& ink)
{
    painter.setPen(ink);
    // Each leg is two strokes one pixel apart, which makes it thicker.
    painter.drawLine(4, 13, 7, 3);
    painter.drawLine(5, 13, 8, 3);
    painter.drawLine(8, 3, 11, 13);
    painter.drawLine(7, 3, 10, 13);
    painter.drawLine(6, 10, 9, 10);
}

}  // namespace

QImage KV_TreeBitmapImage(int id)
{
    // This range test relies on the four ids being consecutive.
    if (id < IDB_PROFILE_SELECTED || id > IDB_PROFILE) {
        return {};
    }
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Smoothed edges would mix with the black background into dark pixels that the mask does not
    // remove.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const bool selected = id == IDB_PROFILE_SELECTED || id == IDB_WATERMARK_SELECTED;
    DrawSheet(painter, selected ? kBlueSheet : kWhiteSheet);
    if (id == IDB_PROFILE || id == IDB_PROFILE_SELECTED) {
        DrawPicture(painter);
    } else {
        DrawLetter(painter, selected ? kWhiteSheet : QColor(32, 32, 32));
    }
    painter.end();
    return image;
}
