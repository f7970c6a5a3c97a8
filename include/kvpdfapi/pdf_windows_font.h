// The font-file helpers of CPDF_Document::AddWindowsFont, over the platform's font calls.
#ifndef KVPDFAPI_PDF_WINDOWS_FONT_H
#define KVPDFAPI_PDF_WINDOWS_FONT_H

#include "kvcrt/kv_basic.h"
#include "kvwin/kv_wingdi.h"

class CPDF_Array;

// The PostScript name (name id 6) of the font selected into dc; empty without a name table.
CKV_BString PDF_GetFontPSName(HDC dc);
// Appends the advances of codes first..last to a W array whose last element is their first
// CID: "c c_last w" when all are equal, else "c [w ...]".
void PDF_InsertWidths(HDC dc, int first, int last, CPDF_Array* widths);

#endif
