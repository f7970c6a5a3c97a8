// The surface of a dialog's preview control. Qt draws a widget only in its paint event, so the
// surface keeps a 32-bit canvas of its size that a drawing elsewhere (the watermark preview)
// copies its picture into, and shows the canvas whenever the control paints. The surface covers
// its control and follows its size; a control of zero size paints nothing.
#ifndef KVDIALOG_KV_PREVIEW_SURFACE_H
#define KVDIALOG_KV_PREVIEW_SURFACE_H

#include <QImage>
#include <QWidget>

class CKV_PreviewSurface : public QWidget {
public:
    // The surface of the control, made on first use; null without a control.
    static CKV_PreviewSurface* Of(QWidget* control);

    // The canvas: 32-bit pixels (blue, green, red, 255) of the surface's size, white at first.
    // Whoever draws into it calls Show afterwards.
    QImage& Canvas();
    void Show() { update(); }
    // The paint events that showed the canvas.
    int ShownCount() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CKV_PreviewSurface(QWidget* control);

    QImage m_canvas;
    int m_shown = 0;
};

#endif
