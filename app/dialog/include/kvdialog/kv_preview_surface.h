// The surface of a dialog's preview control. Qt draws a widget only in its paint event, so a
// picture drawn elsewhere (the watermark preview's memory bitmap) is handed to the surface,
// which shows it whenever the control is painted: that is the copy to the control. The surface
// covers its control and follows its size; a control of zero size paints nothing.
#ifndef KVDIALOG_KV_PREVIEW_SURFACE_H
#define KVDIALOG_KV_PREVIEW_SURFACE_H

#include <QImage>
#include <QWidget>

class CKV_PreviewSurface : public QWidget {
public:
    // The surface of the control, made on first use; null without a control.
    static CKV_PreviewSurface* Of(QWidget* control);

    // Shows the picture from the next paint on; the picture's pixels must outlive their use
    // here or be replaced first (a null picture shows nothing).
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }
    // The paint events that showed a picture.
    int ShownCount() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CKV_PreviewSurface(QWidget* control);

    QImage m_picture;
    int m_shown = 0;
};

#endif
