/*
 * Opens font faces, either as substitutes chosen by the font manager or from bytes in memory, and
 * measures glyph advances on them. A typeface holds one face at a time, so both ways of opening
 * first call Release on the previous one. m_bEmbedded records which way was taken, and Release
 * reads it to decide whether the face goes back to the manager or is closed directly through
 * FreeType. Design coordinates are state on the face itself, so for multiple master substitutes
 * GlyphAdvance resets them before it measures.
 */
#include "kvge/kv_typeface.h"

#include "kv_engine_lock.h"
#include "kvge/kv_ge_module.h"

#include FT_MULTIPLE_MASTERS_H

#include <vector>

namespace {

// Metrics come back in font units, so no pixel size has to be set on the face first.
constexpr FT_Int32 kUnscaledAdvanceLoad = FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;

CKV_FontManager* FontManager() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    return module ? module->GetFontManager() : nullptr;
}

int Saturated(int64_t value) {
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// The advance of the glyph in the slot, in thousandths of an em (font units when the face has
// no units per em).
int SlotAdvance(FT_Face face) {
    // Widened to 64 bits so that multiplying by 1000 does not overflow an int. An advance of 1229
    // at 2048 units per em gives 1229000 / 2048 = 600.
    const int64_t advance = face->glyph->metrics.horiAdvance;
    return face->units_per_EM == 0 ? Saturated(advance) : Saturated(advance * 1000 / face->units_per_EM);
}

// The unscaled advance of the glyph at the face's current design; 0 when it cannot be loaded.
int UnscaledAdvance(FT_Face face, uint32_t glyph) {
    return FT_Load_Glyph(face, glyph, kUnscaledAdvanceLoad) == 0 ? SlotAdvance(face) : 0;
}

// A 16.16 design value as an integer, truncated toward zero.
int DesignInteger(FT_Fixed value) {
    return Saturated(value / 65536);
}

int FindAxis(const FT_MM_Var* mm, FT_ULong tag) {
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        if (mm->axis[i].tag == tag) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

FT_Face KV_OpenMemoryFace(const uint8_t* data, uint32_t size) {
    CKV_FontManager* manager = FontManager();
    return manager ? manager->OpenFace(data, size, 0) : nullptr;
}

CKV_Typeface::~CKV_Typeface() {
    Release();
}

void CKV_Typeface::Release() {
    delete m_pSubstitute;
    m_pSubstitute = nullptr;
    if (m_Face) {
        CKV_FontManager* manager = FontManager();
        bool closing = m_bEmbedded != 0;
        if (!m_bEmbedded && manager) {
            manager->ReleaseFace(m_Face);
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            // Once the face is released, a manager that can no longer supply its data is taken to
            // have closed it. If it still can, the face stays open and its cached glyphs are kept.
            closing = !manager->GetFaceData(m_Face, data, size);
        }
        CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
        // An embedded face leaves the glyph caches here, while its handle is still valid;
        // FT_Done_Face ends it below.
        if (closing && module && module->m_pGlyphCaches) {
            module->m_pGlyphCaches->DropFace(m_Face);
        }
        if (m_bEmbedded) {
            CKV_EngineLockScope engine;
            FT_Done_Face(m_Face);
        }
        m_Face = nullptr;
    }
    m_pFontData = nullptr;
    m_FontDataSize = 0;
}

// Returns 1 in every case, so only a non-null m_Face tells the caller that a substitute was found.
int CKV_Typeface::PickSubstitute(const CKV_BString& faceName, int trueType, int pdfFlags, int weight,
                                 int italicAngle, int codePage, int vertical) {
    // Must come before m_bEmbedded changes, because Release uses the old value to pick how the old
    // face is closed.
    Release();
    m_bEmbedded = 0;
    m_bVertical = vertical;
    m_pSubstitute = new CKV_FontSubstitute;
    CKV_FontManager* manager = FontManager();
    if (!m_pSubstitute || !manager) {
        // Nowhere to record the choice, or no manager to choose: no face.
        return 1;
    }
    m_Face = manager->GetSubstitute(faceName, trueType, static_cast<uint32_t>(pdfFlags), weight, italicAngle,
                                    codePage, m_pSubstitute);
    if (m_Face) {
        manager->GetFaceData(m_Face, m_pFontData, m_FontDataSize);
    }
    return 1;
}

int CKV_Typeface::OpenFromMemory(const uint8_t* data, uint32_t size) {
    Release();
    m_Face = KV_OpenMemoryFace(data, size);
    // The pointer is stored without a copy and Release only clears it, so the bytes remain the
    // caller's to free.
    m_pFontData = data;
    m_FontDataSize = size;
    m_bEmbedded = 1;
    return m_Face ? 1 : 0;
}

int CKV_Typeface::GlyphAdvance(uint32_t glyph) {
    if (!m_Face) {
        return 0;
    }
    CKV_EngineLockScope engine;
    if (m_pSubstitute && (m_pSubstitute->m_SubstFlags & KV_SUBST_MULTIPLEMASTER)) {
        // Zero width and weight put every axis back at its default, undoing coordinates left by an
        // earlier call.
        AdjustMultipleMaster(glyph, 0, 0);
    }
    return UnscaledAdvance(m_Face, glyph);
}

// Sets the face's design coordinates; a zero weight or width leaves that axis at its default. The
// width is found by measuring the glyph at both ends of the width axis and interpolating.
void CKV_Typeface::AdjustMultipleMaster(uint32_t glyph, int width, int weight) {
    if (!m_Face || !FT_HAS_MULTIPLE_MASTERS(m_Face)) {
        return;
    }
    CKV_EngineLockScope engine;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(m_Face, &mm) != 0 || !mm) {
        return;
    }
    // Every axis at its default, as a whole design value.
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        coords[i] = static_cast<FT_Fixed>(DesignInteger(mm->axis[i].def)) * 65536;
    }
    const int weightAxis = FindAxis(mm, FT_MAKE_TAG('w', 'g', 'h', 't'));
    const int widthAxis = FindAxis(mm, FT_MAKE_TAG('w', 'd', 't', 'h'));
    if (weightAxis >= 0 && weight != 0) {
        // Set before the width is fitted, so both measurements below are taken at the requested
        // weight.
        coords[weightAxis] = static_cast<FT_Fixed>(weight) * 65536;
    }
    if (widthAxis >= 0 && width != 0) {
        const int lo = DesignInteger(mm->axis[widthAxis].minimum);
        const int hi = DesignInteger(mm->axis[widthAxis].maximum);
        const FT_UInt count = mm->num_axis;
        coords[widthAxis] = static_cast<FT_Fixed>(lo) * 65536;
        FT_Set_Var_Design_Coordinates(m_Face, count, coords.data());
        const int g = UnscaledAdvance(m_Face, glyph);
        coords[widthAxis] = static_cast<FT_Fixed>(hi) * 65536;
        FT_Set_Var_Design_Coordinates(m_Face, count, coords.data());
        const int h = UnscaledAdvance(m_Face, glyph);
        // With an axis from 50 to 200, advances g = 400 and h = 1000 and a target of 600, the
        // result is 50 + 150 * 200 / 600 = 100. Equal advances would divide by zero, so the axis
        // then stays at its maximum.
        if (g != h) {
            // The width coordinate at which the advance, linear between the two ends, meets
            // the target; the engine holds it to the axis range.
            const int64_t fitted = lo + int64_t{hi - lo} * (int64_t{width} - g) / (int64_t{h} - g);
            coords[widthAxis] = static_cast<FT_Fixed>(Saturated(fitted)) * 65536;
        }
    }
    // Copied out because mm is freed before the coordinates are applied.
    const FT_UInt count = mm->num_axis;
    FT_Done_MM_Var(m_Face->glyph->library, mm);
    FT_Set_Var_Design_Coordinates(m_Face, count, coords.data());
}
