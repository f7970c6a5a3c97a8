/*
 * Keeps the GDI objects in reusable slots and gives out handles made of a slot number and a
 * generation count. Add takes a free slot and raises its generation, Find accepts a handle only
 * while both parts match, and Free empties the slot but keeps the count, so old handles stop
 * working. The constructor creates the stock pens, brushes and default bitmap that AddDC later
 * selects into new contexts.
 */
#include "kv_gdi_table.h"

#include "kv_font_catalog.h"

namespace kvwin {

CKV_GdiTable::CKV_GdiTable() {
    auto brush = [this](int index, UINT style, COLORREF color) {
        uintptr_t handle = Add(CKV_GdiKind::kBrush);
        CKV_GdiSlot* slot = Find(handle, CKV_GdiKind::kBrush);
        slot->stock = true;
        slot->brush = std::make_shared<CKV_GdiBrush>(CKV_GdiBrush{style, color});
        m_StockObjects[index] = handle;
    };
    auto pen = [this](int index, DWORD style, COLORREF color) {
        uintptr_t handle = Add(CKV_GdiKind::kPen);
        CKV_GdiSlot* slot = Find(handle, CKV_GdiKind::kPen);
        slot->stock = true;
        slot->pen = std::make_shared<CKV_GdiPen>();
        slot->pen->style = style;
        slot->pen->color = color;
        m_StockObjects[index] = handle;
    };
    brush(WHITE_BRUSH, BS_SOLID, 0xFFFFFF);
    brush(LTGRAY_BRUSH, BS_SOLID, 0xC0C0C0);
    brush(GRAY_BRUSH, BS_SOLID, 0x808080);
    brush(DKGRAY_BRUSH, BS_SOLID, 0x404040);
    brush(BLACK_BRUSH, BS_SOLID, 0);
    brush(NULL_BRUSH, BS_NULL, 0);
    pen(WHITE_PEN, PS_SOLID, 0xFFFFFF);
    pen(BLACK_PEN, PS_SOLID, 0);
    pen(NULL_PEN, PS_NULL, 0);
    // AddDC looks this bitmap up without a null check, so its slot must stay filled for the life
    // of the table.
    m_DefaultBitmap = Add(CKV_GdiKind::kBitmap);
    CKV_GdiSlot* slot = Find(m_DefaultBitmap, CKV_GdiKind::kBitmap);
    slot->stock = true;
    slot->bitmap = KV_Pixels::Make(1, 1, 1, true);
    slot->bitmap->monochrome = true;
}

// Takes the lowest free slot and grows the table only when there is none. Slot index 2 at
// generation 4 gives the handle 0x0000000400000003.
uintptr_t CKV_GdiTable::Add(CKV_GdiKind kind) {
    size_t index = 0;
    while (index < m_Slots.size() && m_Slots[index].kind != CKV_GdiKind::kFree) {
        ++index;
    }
    if (index == m_Slots.size()) {
        m_Slots.emplace_back();
    }
    CKV_GdiSlot& slot = m_Slots[index];
    // Read before the slot is reset, since the fresh slot would overwrite it.
    uint32_t generation = slot.generation + 1;
    slot = CKV_GdiSlot();
    slot.kind = kind;
    slot.generation = generation;
    // The slot number is stored plus one, so no handle is 0 and 0 can mean no object.
    return (static_cast<uintptr_t>(generation) << 32) | (index + 1);
}

CKV_GdiSlot* CKV_GdiTable::Find(uintptr_t handle) {
    size_t index = static_cast<size_t>(handle & 0xFFFFFFFFu);
    if (index == 0 || index > m_Slots.size()) {
        return nullptr;
    }
    CKV_GdiSlot& slot = m_Slots[index - 1];
    // A handle from generation 4 fails here once the slot is reused at generation 5, even for an
    // object of the same kind.
    if (slot.kind == CKV_GdiKind::kFree || slot.generation != static_cast<uint32_t>(handle >> 32)) {
        return nullptr;
    }
    return &slot;
}

CKV_GdiSlot* CKV_GdiTable::Find(uintptr_t handle, CKV_GdiKind kind) {
    CKV_GdiSlot* slot = Find(handle);
    return slot && slot->kind == kind ? slot : nullptr;
}

// The slot must not be null. Pens, brushes and bitmaps are shared pointers, so a context that
// still holds one keeps it alive after its handle is gone.
void CKV_GdiTable::Free(CKV_GdiSlot* slot) {
    uint32_t generation = slot->generation;
    *slot = CKV_GdiSlot();
    slot->generation = generation;
}

// The slot owns the context, so the pointer is good only until that slot is freed.
CKV_GdiDC* CKV_GdiTable::DC(HDC dc) {
    CKV_GdiSlot* slot = Find(KV_HandleValue(dc), CKV_GdiKind::kDC);
    return slot ? slot->dc.get() : nullptr;
}

const CKV_GdiFont& CKV_GdiTable::StockFont() {
    // The font is matched on first use; if that leaves neither a face nor a name, the next call
    // tries again.
    if (m_Stock.face < 0 && m_Stock.faceName.empty()) {
        m_Stock.logFont.lfHeight = 16;
        m_Stock.logFont.lfWeight = FW_NORMAL;
        m_Stock.face = CKV_FontCatalog::Get().Match(m_Stock.logFont, m_Stock.faceName);
    }
    return m_Stock;
}

FT_Library CKV_GdiTable::FreeType() {
    // FreeType starts on first use, and a failure leaves null, so a later call tries again.
    if (!m_FreeType && FT_Init_FreeType(&m_FreeType) != 0) {
        m_FreeType = nullptr;
    }
    return m_FreeType;
}

uintptr_t CKV_GdiTable::Stock(int index) const {
    return index >= 0 && index < 20 ? m_StockObjects[index] : 0;
}

uintptr_t CKV_GdiTable::AddDC(CKV_DCType type, KV_PixelsRef surface) {
    uintptr_t bitmapHandle = m_DefaultBitmap;
    // The shared objects are taken before Add, so no slot pointer is held while Add changes the
    // table.
    KV_PixelsRef bitmap = Find(bitmapHandle, CKV_GdiKind::kBitmap)->bitmap;
    std::shared_ptr<CKV_GdiPen> pen = Find(m_StockObjects[BLACK_PEN], CKV_GdiKind::kPen)->pen;
    std::shared_ptr<CKV_GdiBrush> brush = Find(m_StockObjects[WHITE_BRUSH], CKV_GdiKind::kBrush)->brush;
    uintptr_t handle = Add(CKV_GdiKind::kDC);
    CKV_GdiSlot* slot = Find(handle, CKV_GdiKind::kDC);
    slot->dc = std::make_unique<CKV_GdiDC>();
    CKV_GdiDC& dc = *slot->dc;
    dc.type = type;
    dc.surface = std::move(surface);
    // Only a memory context starts with the 1x1 default bitmap selected.
    if (type == CKV_DCType::kMemory) {
        dc.state.bitmap = {bitmapHandle, std::move(bitmap)};
    }
    dc.state.pen = {m_StockObjects[BLACK_PEN], std::move(pen)};
    dc.state.brush = {m_StockObjects[WHITE_BRUSH], std::move(brush)};
    return handle;
}

// The local static is initialised once even if threads race to the first call. The table is never
// deleted, so code running during process exit can still use it.
CKV_GdiTable& KV_GdiTable() {
    static CKV_GdiTable* table = new CKV_GdiTable();  // lives as long as the process
    return *table;
}

}  // namespace kvwin
