/*
 * Caches opened FreeType faces together with the font bytes they read from, and counts the
 * references handed out. The mapper asks the Find calls first and, on a miss, passes freshly read
 * bytes to the Add calls, which take them over. An entry stands for one font or for one
 * collection, whose faces open on demand and share a single count. m_Lock guards the map and the
 * counts, the engine lock surrounds the FreeType calls, and where both are held m_Lock is entered
 * first.
 */
#include "kvge/kv_font_manager.h"

#include "kv_engine_lock.h"

#include <cstring>

namespace {

uint32_t ReadBE32(const uint8_t* data, uint32_t size, uint32_t offset) {
    // The offset is compared first so that the subtraction cannot wrap.
    if (offset > size || size - offset < 4) {
        return 0;
    }
    const uint8_t* p = data + offset;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Gives keys such as "Arial,700I". They end in a letter and collection keys end in a digit, so the
// two kinds can share one map.
CKV_BString SingleFontKey(const CKV_BString& name, int weight, int italic) {
    CKV_BString key;
    key.Format("%s,%d%c", name.CStr(), weight, italic ? 'I' : 'N');
    return key;
}

CKV_BString CollectionKey(uint32_t size, uint32_t checksum) {
    CKV_BString key;
    key.Format("%d:%d", static_cast<int>(size), static_cast<int>(checksum));
    return key;
}

}  // namespace

// The count is read from the header but capped by the offsets that fit after its 12 bytes: a
// 20-byte buffer that claims 5 fonts yields 2. This also bounds the face array built from it.
uint32_t KV_CollectionFontCount(const uint8_t* data, uint32_t size) {
    if (!data || size < 12) {
        return 0;
    }
    uint32_t count = ReadBE32(data, size, 8);
    uint32_t room = (size - 12) / 4;
    return count < room ? count : room;
}

// An offset that is not listed gives 0, so the result is a valid slot even when the count is 0,
// because AddCachedCollection keeps at least one.
int KV_CollectionFaceIndex(const uint8_t* data, uint32_t size, uint32_t fontOffset) {
    uint32_t count = KV_CollectionFontCount(data, size);
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadBE32(data, size, 12 + 4 * i) == fontOffset) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// Sums the first 1024 bytes as 32-bit words, with shorter data padded by zeros. The words are in
// the machine's byte order, so the sum suits a key in memory, not one stored or exchanged.
uint32_t KV_CollectionChecksum(const uint8_t* data, uint32_t size) {
    uint8_t words[1024] = {};
    if (data) {
        std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof words; i += 4) {
        uint32_t word;
        std::memcpy(&word, words + i, 4);
        sum += word;
    }
    return sum;
}

CKV_FontManager::CKV_FontManager() {
    m_pMapper = new CKV_FontMapper(this);
}

CKV_FontManager::~CKV_FontManager() {
    // The order matters: the mapper closes its built-in faces and the cache closes its own while
    // the library still exists, because FT_Done_FreeType destroys what is left open in it.
    delete m_pMapper;
    ReleaseAllFaces();
    if (m_FTLibrary) {
        CKV_EngineLockScope engine;
        FT_Done_FreeType(m_FTLibrary);
    }
}

void CKV_FontManager::SetSystemFontInfo(IKV_SystemFontInfo* info) {
    if (!info) {
        return;
    }
    if (m_pMapper) {
        m_pMapper->SetSystemFontInfo(info);
    } else {
        info->Release();  // no mapper to own it
    }
}

// Created on first use. After a failure the pointer is null again, so the next call retries.
FT_Library CKV_FontManager::Library() {
    if (!m_FTLibrary) {
        CKV_EngineLockScope engine;
        if (FT_Init_FreeType(&m_FTLibrary) != 0) {
            m_FTLibrary = nullptr;
        }
    }
    return m_FTLibrary;
}

FT_Face CKV_FontManager::GetSubstitute(const CKV_BString& name, int trueType, uint32_t flags, int weight,
                                       int italicAngle, int codePage, CKV_FontSubstitute* subst) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    Library();
    // The mapper writes to subst without testing it, hence the test here. The cache calls it makes
    // enter m_Lock again on this thread, so the lock has to allow re-entry.
    return m_pMapper && subst ? m_pMapper->FindSubstitute(name, trueType, flags, weight, italicAngle, codePage, subst)
                              : nullptr;
}

FT_Face CKV_FontManager::OpenFace(const uint8_t* data, uint32_t size, int faceIndex) {
    FT_Library library = Library();
    if (!library || !data) {
        return nullptr;
    }
    CKV_EngineLockScope engine;
    FT_Face face = nullptr;
    // FreeType does not copy the buffer: the bytes must outlive the face.
    if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), faceIndex, &face) != 0) {
        return nullptr;
    }
    if (FT_Set_Pixel_Sizes(face, 64, 64) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

// A hit adds a reference, which the caller gives back through ReleaseFace. fontData is set on a
// hit and remains the cache's property.
FT_Face CKV_FontManager::FindCachedFace(const CKV_BString& name, int weight, int italic, uint8_t*& fontData) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    void* value = nullptr;
    if (!m_FaceMap.Lookup(SingleFontKey(name, weight, italic).AsView(), value)) {
        return nullptr;
    }
    auto* entry = static_cast<KV_CachedFace*>(value);
    fontData = entry->m_pFontData;
    entry->m_RefCount++;
    return entry->m_Faces[0];
}

// Takes over fontData, which must come from new[], on failure as well as on success: after a null
// result the caller must not free it. The new entry starts with the caller's reference.
FT_Face CKV_FontManager::AddCachedFace(const CKV_BString& name, int weight, int italic, uint8_t* fontData,
                                       uint32_t size, int faceIndex) {
    auto* entry = new KV_CachedFace;
    entry->m_Kind = 1;
    entry->m_Italic = italic;
    entry->m_Weight = weight;
    entry->m_pFontData = fontData;
    entry->m_DataSize = size;
    entry->m_RefCount = 1;
    // Opened before m_Lock is entered here, which is why the key has to be checked again below.
    FT_Face face = OpenFace(fontData, size, faceIndex);
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    void** slot = face ? m_FaceMap.GetValueSlot(SingleFontKey(name, weight, italic).AsView()) : nullptr;
    if (!slot || *slot) {
        // No face, no room, or the key taken meanwhile: nothing is stored.
        entry->m_Faces.push_back(face);
        CloseEntry(entry);
        return nullptr;
    }
    entry->m_Faces.push_back(face);
    *slot = entry;
    return face;
}

FT_Face CKV_FontManager::FindCachedCollectionFace(uint32_t collectionSize, uint32_t checksum, uint32_t fontOffset,
                                                  uint8_t*& fontData) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    void* value = nullptr;
    if (!m_FaceMap.Lookup(CollectionKey(collectionSize, checksum).AsView(), value)) {
        return nullptr;
    }
    auto* entry = static_cast<KV_CachedFace*>(value);
    fontData = entry->m_pFontData;
    size_t index = static_cast<size_t>(KV_CollectionFaceIndex(entry->m_pFontData, entry->m_DataSize, fontOffset));
    // Taken by reference, so that a face opened below stays in its slot and the next request for
    // it finds it open.
    FT_Face& face = entry->m_Faces[index];
    if (!face) {
        face = OpenFace(entry->m_pFontData, entry->m_DataSize, static_cast<int>(index));
    }
    if (face) {
        entry->m_RefCount++;  // a face that cannot open is never released: it takes no reference
    }
    return face;
}

// Owns fontData on the same terms as AddCachedFace. Just the requested face is opened, and the
// other slots stay null until FindCachedCollectionFace needs them.
FT_Face CKV_FontManager::AddCachedCollection(uint32_t collectionSize, uint32_t checksum, uint8_t* fontData,
                                             uint32_t fontOffset) {
    auto* entry = new KV_CachedFace;
    entry->m_Kind = 2;
    entry->m_pFontData = fontData;
    entry->m_DataSize = collectionSize;
    entry->m_RefCount = 1;
    uint32_t count = KV_CollectionFontCount(fontData, collectionSize);
    entry->m_Faces.assign(count ? count : 1, nullptr);
    size_t index = static_cast<size_t>(KV_CollectionFaceIndex(fontData, collectionSize, fontOffset));
    FT_Face face = OpenFace(fontData, collectionSize, static_cast<int>(index));
    entry->m_Faces[index] = face;
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    void** slot = face ? m_FaceMap.GetValueSlot(CollectionKey(collectionSize, checksum).AsView()) : nullptr;
    if (!slot || *slot) {
        CloseEntry(entry);
        return nullptr;
    }
    *slot = entry;
    return face;
}

void CKV_FontManager::CloseEntry(KV_CachedFace* entry) {
    {
        CKV_EngineLockScope engine;
        // Faces go before the bytes they read from. Null slots are normal: unopened collection
        // faces, or a face that failed to open.
        for (FT_Face face : entry->m_Faces) {
            if (face) {
                FT_Done_Face(face);
            }
        }
    }
    delete[] entry->m_pFontData;
    delete entry;
}

// Walks the map until visit returns true. The caller must hold m_Lock.
template <typename Visit>
void CKV_FontManager::VisitEntries(Visit visit) {
    KV_POSITION pos = KV_MAP_START;
    while (pos && m_FaceMap.GetCount() > 0) {
        CKV_BString key;
        void* value = nullptr;
        m_FaceMap.GetNextAssoc(pos, key, value);
        if (visit(key, static_cast<KV_CachedFace*>(value))) {
            return;
        }
    }
}

// A face the cache does not hold, such as a built-in one owned by the mapper, is left alone.
void CKV_FontManager::ReleaseFace(FT_Face face) {
    if (!face) {
        return;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    VisitEntries([this, face](const CKV_BString& key, KV_CachedFace* entry) {
        bool holds = false;
        for (FT_Face held : entry->m_Faces) {
            holds = holds || held == face;
        }
        // The count belongs to the entry, so a collection with two of its faces in use closes on
        // the second release, both faces at once.
        if (holds && --entry->m_RefCount <= 0) {
            m_FaceMap.RemoveKey(key.AsView());
            CloseEntry(entry);
        }
        // Ending the walk here also keeps it from going on after its current key was removed.
        return holds;
    });
}

// The data is borrowed and lasts as long as the entry. For a face of a collection it is the whole
// collection.
bool CKV_FontManager::GetFaceData(FT_Face face, const uint8_t*& data, uint32_t& size) {
    data = nullptr;
    size = 0;
    if (!face) {
        return false;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    VisitEntries([&](const CKV_BString&, KV_CachedFace* entry) {
        for (FT_Face held : entry->m_Faces) {
            if (held == face) {
                data = entry->m_pFontData;
                size = entry->m_DataSize;
                return true;
            }
        }
        return false;
    });
    if (data) {
        return true;
    }
    return m_pMapper && m_pMapper->GetBuiltinFaceData(face, data, size);
}

// Closes entries whatever their counts, so faces still held by callers become invalid. The map
// keeps the dead pointers until RemoveAll, under the same lock.
void CKV_FontManager::ReleaseAllFaces() {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    VisitEntries([](const CKV_BString&, KV_CachedFace* entry) {
        CloseEntry(entry);
        return false;
    });
    m_FaceMap.RemoveAll();
}
