/*
 * Turns a page dictionary into a size, a box, resources and a matrix, and maps the page onto a
 * device rectangle. Load does the reading: it looks up attributes that may be inherited through
 * Parent links, derives the geometry from them, and ends with the transparency flags from the
 * Group entry. GetDisplayMatrix builds on the stored size and matrix, so Load must come first. The
 * render cache is made by the registered render module and goes back to it on a reload or when the
 * page is destroyed.
 */
#include "kvpdfapi/pdf_page.h"

#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "pdf_map_release.h"

namespace {

// A four-number array as a rectangle; anything else gives all 0.
CKV_RealRect RectOf(const CPDF_Object* obj) {
    const CPDF_Array* array = obj ? obj->AsArray() : nullptr;
    return array ? array->GetRect() : CKV_RealRect();
}

// Quarter turns taken into 0..3.
int QuarterTurns(int turns) {
    // The remainder takes the sign of the dividend, so -1 stays -1 and needs 4 added to become 3.
    int r = turns % 4;
    return r < 0 ? r + 4 : r;
}

}  // namespace

CPDF_PageObjectList::~CPDF_PageObjectList() {
    // No page objects or content parser are made for a list yet; the name map owns its strings.
    if (m_pNameMap) {
        // The strings must be deleted while the map can still be walked.
        PDF_ReleaseMapValues<CKV_BString>(*m_pNameMap, [](CKV_BString* name) { delete name; });
        delete m_pNameMap;
    }
    m_ObjectList.RemoveAll();
}

// Only adds flags to m_Transparency, so the caller sets the starting value first. Groups of
// another kind than Transparency are ignored.
void CPDF_PageObjectList::LoadTransparencyInfo() {
    CPDF_Dictionary* group = m_pDict ? m_pDict->GetDict("Group") : nullptr;
    if (!group || group->GetString("S") != "Transparency") {
        return;
    }
    m_Transparency |= PDFTRANS_GROUP;
    if (group->GetInteger("I")) {
        m_Transparency |= PDFTRANS_ISOLATED;
    }
    if (group->GetInteger("K")) {
        m_Transparency |= PDFTRANS_KNOCKOUT;
    }
}

CPDF_Page::~CPDF_Page() {
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    if (m_pPageRender && registry && registry->GetRenderModule()) {
        registry->GetRenderModule()->DestroyPageCache(m_pPageRender);
    }
}

// The nearest dictionary that has the key wins, beginning with the page itself. The level limit
// ends a loop of Parent links after kMaxInheritLevel ancestors.
CPDF_Object* CPDF_Page::GetPageAttr(const CKV_BStringView& key) const {
    CPDF_Dictionary* dict = m_pDict;
    for (int level = 0; dict; ++level) {
        if (CPDF_Object* value = dict->GetElementValue(key)) {
            return value;
        }
        CPDF_Dictionary* parent = dict->GetDict("Parent");
        if (parent == dict || level == kMaxInheritLevel) {
            return nullptr;
        }
        dict = parent;
    }
    return nullptr;
}

void CPDF_Page::Load(CPDF_Document* doc, CPDF_Dictionary* pageDict, int bMakeRenderCache) {
    m_pDocument = doc;
    m_pDict = pageDict;
    m_BBox = CKV_RealRect();
    m_PageMatrix = CKV_AffineMatrix();
    m_Transparency = 0;
    if (bMakeRenderCache) {
        CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
        CPDF_RenderModuleDef* render = registry ? registry->GetRenderModule() : nullptr;
        if (render) {
            // A second load hands back the cache of the first.
            render->DestroyPageCache(m_pPageRender);
            m_pPageRender = render->CreatePageCache(this);
        }
    }
    if (!pageDict) {
        m_PageWidth = m_PageHeight = 100;
        m_pResources = m_pPageResources = nullptr;
        return;
    }
    m_pResources = m_pPageResources = CPDF_Object::DictOf(GetPageAttr("Resources"));
    // The division drops part turns, so 45 counts as 0, while 450 gives 5 and then 1, and -90
    // gives 3.
    const int rotate = QuarterTurns(CPDF_Object::IntegerOf(GetPageAttr("Rotate")) / 90);

    CPDF_Object* mediaBox = GetPageAttr("MediaBox");
    CPDF_Object* cropBox = GetPageAttr("CropBox");
    if (cropBox || mediaBox) {
        m_BBox = RectOf(cropBox ? cropBox : mediaBox);
        // Clips the crop box to the media box; a media box used alone is unchanged by this.
        m_BBox.Intersect(RectOf(mediaBox));
    } else {
        // With neither box the page is US Letter, 612 by 792 points.
        m_BBox = CKV_RealRect(0, 612, 0, 792);
    }
    const float width = m_BBox.right - m_BBox.left;
    const float height = m_BBox.top - m_BBox.bottom;
    const bool quarter = rotate == 1 || rotate == 3;
    m_PageWidth = quarter ? height : width;
    m_PageHeight = quarter ? width : height;

    const CKV_RealRect& box = m_BBox;
    // Each matrix turns the box and moves it so that it covers 0..m_PageWidth by 0..m_PageHeight.
    // For one turn of a 612 by 792 box at the origin, (612, 0) goes to (0, 0) and (0, 0) to (0,
    // 612).
    switch (rotate) {
        case 0:
            m_PageMatrix.Set(1, 0, 0, 1, -box.left, -box.bottom);
            break;
        case 1:
            m_PageMatrix.Set(0, -1, 1, 0, -box.bottom, box.right);
            break;
        case 2:
            m_PageMatrix.Set(-1, 0, 0, -1, box.right, box.top);
            break;
        default:
            m_PageMatrix.Set(0, 1, -1, 0, box.top, -box.left);
            break;
    }
    m_Transparency = PDFTRANS_ISOLATED;
    LoadTransparencyInfo();
}

void CPDF_Page::GetDisplayMatrix(CKV_AffineMatrix& matrix, int x, int y, int width, int height,
                                 int rotate) const {
    // The size is a divisor below; for an empty page the caller's matrix is left as it was.
    if (m_PageWidth == 0 || m_PageHeight == 0) {
        return;
    }
    // Device points of the page's lower-left, lower-right and upper-left corners, computed
    // wide so that no corner wraps.
    const int64_t left = x;
    const int64_t top = y;
    const int64_t right = left + width;
    const int64_t bottom = top + height;
    int64_t p[3][2];
    // Device y grows downward, so the unturned page has its lower-left corner at bottom. Each
    // further turn moves the corners a quarter clockwise.
    switch (QuarterTurns(rotate)) {
        case 0:
            p[0][0] = left, p[0][1] = bottom, p[1][0] = right, p[1][1] = bottom, p[2][0] = left, p[2][1] = top;
            break;
        case 1:
            p[0][0] = left, p[0][1] = top, p[1][0] = left, p[1][1] = bottom, p[2][0] = right, p[2][1] = top;
            break;
        case 2:
            p[0][0] = right, p[0][1] = top, p[1][0] = left, p[1][1] = top, p[2][0] = right, p[2][1] = bottom;
            break;
        default:
            p[0][0] = right, p[0][1] = bottom, p[1][0] = right, p[1][1] = top, p[2][0] = left, p[2][1] = bottom;
            break;
    }
    const float x0 = static_cast<float>(p[0][0]);
    const float y0 = static_cast<float>(p[0][1]);
    // Each axis is a corner difference divided by the page size. A 612 by 792 page shown unturned
    // at 306 by 396 from (0, 0) gets scales 0.5 and -0.5 and offset (0, 396), so its top edge
    // lands on y = 0.
    CKV_AffineMatrix device((static_cast<float>(p[1][0]) - x0) / m_PageWidth,
                            (static_cast<float>(p[1][1]) - y0) / m_PageWidth,
                            (static_cast<float>(p[2][0]) - x0) / m_PageHeight,
                            (static_cast<float>(p[2][1]) - y0) / m_PageHeight, x0, y0);
    matrix = m_PageMatrix;
    // The page matrix must act first, since the device matrix expects coordinates that start at
    // the page's own corner.
    matrix.Concat(device);
}
