// The shared resources of a document that its page data caches: fonts, colour spaces,
// patterns, images and ICC profiles. Each kind grows with its loader; what is here is how the
// cache lets go of it.
#ifndef KVPDFAPI_PDF_PAGE_RESOURCES_H
#define KVPDFAPI_PDF_PAGE_RESOURCES_H

#include "kvcrt/kv_basic.h"

// Fonts are in pdf_font.h.
class CPDF_Font;

// Given back through Release: the stock spaces of the page module live on, loaded ones go.
class CPDF_ColorSpace : public CKV_Object {
public:
    virtual void Release() { delete this; }

protected:
    virtual ~CPDF_ColorSpace() = default;
};

class CPDF_Pattern : public CKV_Object {
public:
    virtual ~CPDF_Pattern() = default;
};

class CPDF_Image : public CKV_Object {
public:
    virtual ~CPDF_Image() = default;
};

class CPDF_IccProfile : public CKV_Object {
public:
    virtual ~CPDF_IccProfile() = default;
};

#endif
