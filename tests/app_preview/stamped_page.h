// The page an outside renderer draws to check the preview: a 612 x 792 PDF page holding the
// laid-out watermarks as PDF text and paths, written with the test PDF builder. Each run is shown
// at its layout origin with the rotation as Tm, the layout's size, the fill colour and ca = A/255;
// each underline is a filled rectangle turned about its corner. The run's font is written as a
// Type0 font over the face file its typeface opened (glyph indices as CIDs, the PDF font's widths)
// or, for a standard font, by its name.
#ifndef TESTS_APP_PREVIEW_STAMPED_PAGE_H
#define TESTS_APP_PREVIEW_STAMPED_PAGE_H

#include <string>
#include <vector>

class CWatermarkTextAttri;

// The PDF file of the layouts (all of them, or the one at index); opaque draws every visible
// watermark at full opacity.
std::string KV_StampedPage(const CWatermarkTextAttri& layouts, int index = -1, bool opaque = false);

#endif
