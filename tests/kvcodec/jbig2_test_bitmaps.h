// What the JBIG2 procedure tests share: a module that keeps the last error message, owning
// holders, and conversions between the decoder's bitmaps and the test encoder's images.
#ifndef TESTS_KVCODEC_JBIG2_TEST_BITMAPS_H
#define TESTS_KVCODEC_JBIG2_TEST_BITMAPS_H

#include "codec/jbig2/jbig2_bitmap.h"
#include "codec/jbig2_module.h"
#include "jbig2_test_regions.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

class JBig2RecordingModule : public CPDF_Jbig2Interface {
public:
    void ReportError(const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        m_LastError = text;
    }
    std::string m_LastError;
};

template <typename T>
struct JBig2Deleter {
    void operator()(T* object) const { JBig2_Delete(object); }
};
template <typename T>
using JBig2Holder = std::unique_ptr<T, JBig2Deleter<T>>;
using JBig2BitmapHolder = JBig2Holder<CJBig2_Bitmap>;

// An empty image for null.
inline JBig2TestImage JBig2ToImage(const CJBig2_Bitmap* bitmap) {
    if (!bitmap) {
        return {};
    }
    JBig2TestImage image(bitmap->m_nWidth, bitmap->m_nHeight);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.Set(x, y, bitmap->GetPixel(x, y));
        }
    }
    return image;
}

inline JBig2BitmapHolder JBig2FromImage(CJBig2_Module* module, const JBig2TestImage& image) {
    JBig2BitmapHolder bitmap(JBig2_New<CJBig2_Bitmap>(module, image.width, image.height));
    bitmap->Fill(0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            bitmap->SetPixel(x, y, image.At(x, y));
        }
    }
    return bitmap;
}

#endif
