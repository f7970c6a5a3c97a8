// The factory's CID-keyed kind: no CID font is made yet, so such dictionaries load no font.
#include "kvpdfapi/pdf_font.h"

CPDF_Font* CPDF_Font::CreateCIDFont() {
    return nullptr;
}
