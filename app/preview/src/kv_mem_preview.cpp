#include "kvpreview/kv_mem_preview.h"

#include <QWidget>

#include "kvdialog/kv_preview_surface.h"
#include "kvdialog/kv_resources.h"
#include "kvge/kv_dib.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvresources/kv_resource_ids.h"

CMemPreview::CMemPreview(QWidget* control)
{
    if (control) {
        m_Rect = CKV_IntRect(0, 0, control->width(), control->height());
        m_pSurface = CKV_PreviewSurface::Of(control);  // from now on the control shows the preview only
    }
    m_pBitmap = std::make_unique<CKV_DIBitmap>();
    if (Width() <= 0 || Height() <= 0 || !m_pBitmap->Create(Width(), Height(), KV_DIB_Rgb32)) {
        m_pBitmap.reset();
    }
    FillWhite();
    if (m_pSurface) {
        m_pSurface->SetPicture(Picture());
    }
    // The page's bytes are read in place from the program; a page that does not open leaves the
    // parser without a document, and every paint white.
    const auto page = KV_LoadBinaryResource(u"BinaryPDF", IDR_PREVIEW_PAGE);
    m_pParser = std::make_unique<CPDF_Parser>();
    m_pParser->OpenFromBuffer(page.data(), static_cast<uint32_t>(page.size()), 0);
}

CMemPreview::~CMemPreview()
{
    if (m_pSurface) {
        m_pSurface->SetPicture(QImage());  // its pixels go with the bitmap
    }
}

void CMemPreview::FillWhite()
{
    if (m_pBitmap) {
        m_pBitmap->FillColor(0xFFFFFFFF);
    }
}

QImage CMemPreview::Picture() const
{
    if (!m_pBitmap) {
        return QImage();
    }
    return QImage(m_pBitmap->GetBuffer(), m_pBitmap->GetWidth(), m_pBitmap->GetHeight(),
                  static_cast<qsizetype>(m_pBitmap->GetPitch()), QImage::Format_RGB32);
}

void CMemPreview::Paint(QWidget* control, CKVWatermarkMarkupParse* markup, int all)
{
    FillWhite();
    CPDF_Document* document = m_pParser ? m_pParser->GetDocument() : nullptr;
    if (markup && document && m_pBitmap) {
        CWatermarkDraw(document, m_Rect, m_pBitmap.get(), *markup, all);
        ++m_nDrawCount;
    }
    if (CKV_PreviewSurface* surface = CKV_PreviewSurface::Of(control)) {
        if (m_pSurface && m_pSurface != surface) {
            m_pSurface->SetPicture(QImage());
        }
        m_pSurface = surface;
        surface->SetPicture(Picture());
    }
}
