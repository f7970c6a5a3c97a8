/*
 * Lays a child widget over a control to show an image drawn into its canvas. Of returns the
 * control's existing surface or makes one, and an event filter on the control keeps the surface at
 * its size.
 */
#include "kvdialog/kv_preview_surface.h"

#include <QEvent>
#include <QPainter>

CKV_PreviewSurface* CKV_PreviewSurface::Of(QWidget* control)
{
    if (!control) {
        return nullptr;
    }
    if (auto* surface = control->findChild<CKV_PreviewSurface*>(QString(), Qt::FindDirectChildrenOnly)) {
        return surface;
    }
    return new CKV_PreviewSurface(control);
}

CKV_PreviewSurface::CKV_PreviewSurface(QWidget* control) : QWidget(control)
{
    setGeometry(control->rect());
    control->installEventFilter(this);
    show();
}

QImage& CKV_PreviewSurface::Canvas()
{
    // After a change of size the old drawing is dropped and the canvas starts white, so callers
    // must draw again. An empty size gives a null image, on which fill does nothing.
    if (m_canvas.size() != size()) {
        m_canvas = size().isEmpty() ? QImage() : QImage(size(), QImage::Format_RGB32);
        m_canvas.fill(Qt::white);
    }
    return m_canvas;
}

void CKV_PreviewSurface::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), Canvas());
    ++m_shown;
}

bool CKV_PreviewSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}
