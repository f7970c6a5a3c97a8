/*
 * Implements the tree of PDF objects: building, changing, freeing, copying and reading it.
 * Containers release their children, but Release spares an object with a nonzero m_ObjNum, because
 * that one belongs to CPDF_IndirectObjects. Typed getters fetch an element and convert it through
 * shared helpers such as StringOf and IntegerOf, which give an empty or zero value for a missing
 * or unsuitable object. Resolving a reference goes through the holder, so a plain read can cause
 * parsing. Adding an object to a container hands it over, even when the adding fails.
 */
#include "kvpdfapi/pdf_objects.h"

#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_indirect_objects.h"

#include <climits>
#include <cstring>

namespace {

// Follows a chain of references to its first non-reference object, or null when the chain
// breaks or runs deeper than PDF_MAX_REFERENCE_DEPTH (a loop, say).
const CPDF_Object* FollowReferences(const CPDF_Object* obj) {
    for (int depth = 0; obj && obj->GetType() == PDFOBJ_REFERENCE; ++depth) {
        if (depth == PDF_MAX_REFERENCE_DEPTH) {
            return nullptr;
        }
        obj = obj->GetDirect();
    }
    return obj;
}

// The element with a reference replaced by its target, one level.
CPDF_Object* ResolveOnce(CPDF_Object* obj) {
    // A reference to another reference comes back still as a reference, so the getters built on
    // this give null there, while FollowReferences would go on.
    if (obj && obj->GetType() == PDFOBJ_REFERENCE) {
        return obj->GetDirect();
    }
    return obj;
}

// A dictionary itself, or a stream's dictionary; null for other kinds.
CPDF_Dictionary* DictionaryPart(const CPDF_Object* obj) {
    if (!obj) {
        return nullptr;
    }
    if (obj->GetType() == PDFOBJ_DICTIONARY) {
        return const_cast<CPDF_Dictionary*>(static_cast<const CPDF_Dictionary*>(obj));
    }
    return obj->GetType() == PDFOBJ_STREAM ? static_cast<const CPDF_Stream*>(obj)->GetDict() : nullptr;
}

CPDF_Stream* AsStream(CPDF_Object* obj) {
    return obj && obj->GetType() == PDFOBJ_STREAM ? static_cast<CPDF_Stream*>(obj) : nullptr;
}

// Copies objects for CPDF_Object::Clone. Copy answers false only when the copy cannot be
// made (memory, or a direct copy too large); a reference whose target cannot be loaded is
// copied as a null element.
class Cloner {
public:
    explicit Cloner(bool bDirect) : m_bDirect(bDirect) {}

    // The object itself counts as being copied, so that references back to it are cut.
    void Enter(uint32_t objnum) { m_Trail[m_nTrail++] = objnum; }
    bool Copy(const CPDF_Object* obj, CPDF_Object*& copy);

    // References followed by one direct copy: a shared object is copied for every reference,
    // so trees of shared Kids would otherwise grow without bound.
    static constexpr int kMaxFollowed = 10000;
    // Nested references followed; deeper ones are copied as null.
    static constexpr int kMaxDepth = 64;

private:
    // Turns a null from a failed creation into false, so that running out of memory stops the
    // whole copy.
    bool Track(CPDF_Object* made, CPDF_Object*& copy) {
        copy = made;
        return made != nullptr;
    }
    bool CopyArray(const CPDF_Array* array, CPDF_Object*& copy);
    bool CopyDictionary(const CPDF_Dictionary* dict, CPDF_Object*& copy);
    bool CopyStream(const CPDF_Stream* stream, CPDF_Object*& copy);
    bool CopyReference(const CPDF_Reference* ref, CPDF_Object*& copy);
    // The trail holds the objects being copied at this moment, not those already finished: a
    // shared object may be copied twice, but never inside itself.
    bool OnTrail(uint32_t objnum) const {
        for (int i = 0; i < m_nTrail; ++i) {
            if (m_Trail[i] == objnum) {
                return true;
            }
        }
        return false;
    }

    bool m_bDirect;
    // Targets that could not be loaded: the holder keeps no trace of a failed parse, and a
    // broken object referenced from every branch of a shared tree would be parsed again and
    // again (each time up to the end of the file).
    CKV_PtrMap m_Unloadable;
    uint32_t m_Trail[kMaxDepth + 1];
    int m_nTrail = 0;
    // Counts references over the whole copy and never goes down, whereas m_nTrail falls back as
    // nested copies finish.
    int m_nFollowed = 0;
};

bool Cloner::Copy(const CPDF_Object* obj, CPDF_Object*& copy) {
    copy = nullptr;
    if (!obj) {
        return true;
    }
    switch (obj->GetType()) {
        case PDFOBJ_BOOLEAN:
            return Track(CPDF_Boolean::Create(static_cast<const CPDF_Boolean*>(obj)->GetValue()), copy);
        case PDFOBJ_NUMBER: {
            auto* number = static_cast<const CPDF_Number*>(obj);
            return Track(number->IsInteger() ? new CPDF_Number(number->GetIntegerValue())
                                             : new CPDF_Number(number->GetFloatValue()),
                         copy);
        }
        case PDFOBJ_STRING: {
            auto* string = static_cast<const CPDF_String*>(obj);
            return Track(CPDF_String::Create(string->GetContent(), string->IsHex()), copy);
        }
        case PDFOBJ_NAME:
            return Track(CPDF_Name::Create(static_cast<const CPDF_Name*>(obj)->GetName()), copy);
        case PDFOBJ_NULL:
            return Track(CPDF_Null::Create(), copy);
        case PDFOBJ_ARRAY:
            return CopyArray(static_cast<const CPDF_Array*>(obj), copy);
        case PDFOBJ_DICTIONARY:
            return CopyDictionary(static_cast<const CPDF_Dictionary*>(obj), copy);
        case PDFOBJ_STREAM:
            return CopyStream(static_cast<const CPDF_Stream*>(obj), copy);
        case PDFOBJ_REFERENCE:
            return CopyReference(static_cast<const CPDF_Reference*>(obj), copy);
        default:
            return false;
    }
}

bool Cloner::CopyArray(const CPDF_Array* array, CPDF_Object*& copy) {
    CPDF_Array* result = CPDF_Array::Create();
    if (!result) {
        return false;
    }
    // Null elements are added too, so that the copy keeps the indexes of the original. On failure,
    // destroying result also releases the elements copied so far.
    for (int i = 0; i < array->GetCount(); ++i) {
        CPDF_Object* element = nullptr;
        // Add releases what it cannot store.
        if (!Copy(array->GetAt(i), element) || !result->Add(element)) {
            result->Destroy();
            return false;
        }
    }
    copy = result;
    return true;
}

bool Cloner::CopyDictionary(const CPDF_Dictionary* dict, CPDF_Object*& copy) {
    CPDF_Dictionary* result = CPDF_Dictionary::Create();
    if (!result) {
        return false;
    }
    int pos = dict->GetStartPosition();
    while (pos) {
        CKV_BString key;
        CPDF_Object* value = nullptr;
        // The order inside the condition matters: GetNextElement fills key and moves pos before
        // AddValue uses the key.
        if (!Copy(dict->GetNextElement(pos, key), value) || !result->AddValue(key.AsView(), value)) {
            result->Destroy();
            return false;
        }
    }
    copy = result;
    return true;
}

// The copy always holds its body in memory, whatever the source. The body is decrypted, since the
// new stream has no crypto handler, but its filters are not run, so it still matches the Filter
// entry in the copied dictionary. A stream without a dictionary is copied without one.
bool Cloner::CopyStream(const CPDF_Stream* stream, CPDF_Object*& copy) {
    CPDF_Object* dict = nullptr;
    if (!Copy(stream->GetDict(), dict)) {
        return false;
    }
    uint32_t size = stream->GetRawSize();
    uint8_t* data = nullptr;
    if (size) {
        data = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(size), 1, 0));
        if (!data) {
            if (dict) {
                dict->Destroy();
            }
            return false;
        }
        // A body that cannot be read whole is copied as zeros, never as uninitialised bytes.
        if (!stream->ReadRawData(0, data, size)) {
            std::memset(data, 0, size);
        }
        if (CPDF_CryptoHandler* crypto = stream->GetCryptoHandler()) {
            data = crypto->DecryptBody(stream->GetObjNum(), static_cast<uint32_t>(stream->GetGenNum()), data, size);
        }
    }
    auto* result = new CPDF_Stream(data, size, static_cast<CPDF_Dictionary*>(dict));
    if (!result) {
        Mem_Free(data, 0);
        if (dict) {
            dict->Destroy();
        }
        return false;
    }
    copy = result;
    return true;
}

bool Cloner::CopyReference(const CPDF_Reference* ref, CPDF_Object*& copy) {
    if (!m_bDirect) {
        return Track(CPDF_Reference::Create(ref->GetObjList(), ref->GetRefObjNum()), copy);
    }
    // Too many references fail the whole copy, while too deep a nesting only puts a null object in
    // that place.
    if (++m_nFollowed > kMaxFollowed) {
        return false;
    }
    // A reference back to an object being copied (Parent and Kids, say) or nested too deep
    // is copied as null.
    uint32_t objnum = ref->GetRefObjNum();
    // When object 5 is cloned and its Parent is object 3, whose Kids refer back to 5, the trail is
    // 5, then 5 and 3, and the reference to 5 becomes a null object. A cloned object with a number
    // of its own takes one of the 64 places, which leaves 63 for nested references.
    if (OnTrail(objnum) || m_nTrail == kMaxDepth) {
        return Track(CPDF_Null::Create(), copy);
    }
    void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(objnum));
    void* unused = nullptr;
    if (m_Unloadable.Lookup(key, unused)) {
        return true;
    }
    CPDF_Object* target = ref->GetDirect();
    if (!target) {
        // Only the presence of the key counts, so the slot stays unused. If the key cannot be
        // added, the cost is another attempt to load the target.
        m_Unloadable.GetValueSlot(key);
        return true;
    }
    m_Trail[m_nTrail++] = objnum;
    bool done = Copy(target, copy);
    --m_nTrail;
    return done;
}

}  // namespace

// ---- The object arena ----

CPDF_ObjectArena::~CPDF_ObjectArena() {
    // The link is read before its block is freed. Unpoisoning the whole block lets the allocator
    // handle it normally under AddressSanitizer. No object destructors run here, so objects must
    // be destroyed before their arena.
    while (Block* block = m_pLast) {
        m_pLast = block->pPrevious;
        ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes);
        Mem_Free(block, 0);
    }
}

// Starts a fresh block and points m_pNext and m_pEnd at its free part, so what was left of the
// previous block is no longer handed out. On failure the arena is unchanged. The free part is
// poisoned until it is used.
bool CPDF_ObjectArena::AddBlock() {
    auto* block = static_cast<Block*>(Mem_Allocate(kBlockBytes, KV_ALLOC_MAY_FAIL));
    if (!block) {
        return false;
    }
    block->pPrevious = m_pLast;
    m_pLast = block;
    m_pNext = reinterpret_cast<uint8_t*>(block) + kHeaderBytes;
    m_pEnd = reinterpret_cast<uint8_t*>(block) + kBlockBytes;
    ASAN_POISON_MEMORY_REGION(m_pNext, static_cast<size_t>(m_pEnd - m_pNext));
    return true;
}

// ---- CPDF_Object: life and modification ----

inline void CPDF_Object::DestroyKind() {
    // Free receives the concrete type through the cast, so a new kind of object needs its own case
    // here. The destructors of containers then release their children.
    switch (m_Type) {
        case PDFOBJ_BOOLEAN:
            Free(static_cast<CPDF_Boolean*>(this));
            break;
        case PDFOBJ_NUMBER:
            Free(static_cast<CPDF_Number*>(this));
            break;
        case PDFOBJ_STRING:
            Free(static_cast<CPDF_String*>(this));
            break;
        case PDFOBJ_NAME:
            Free(static_cast<CPDF_Name*>(this));
            break;
        case PDFOBJ_ARRAY:
            Free(static_cast<CPDF_Array*>(this));
            break;
        case PDFOBJ_DICTIONARY:
            Free(static_cast<CPDF_Dictionary*>(this));
            break;
        case PDFOBJ_STREAM:
            Free(static_cast<CPDF_Stream*>(this));
            break;
        case PDFOBJ_NULL:
            Free(static_cast<CPDF_Null*>(this));
            break;
        case PDFOBJ_REFERENCE:
            Free(static_cast<CPDF_Reference*>(this));
            break;
        default:
            KV_ASSERT(!"unknown PDF object kind");
    }
}

void CPDF_Object::Destroy() { DestroyKind(); }

// Containers use this for their children: an object with a number may be referenced from elsewhere
// and is left to its holder. Destroy frees regardless of the number.
void CPDF_Object::Release() {
    if (m_ObjNum == 0) {
        DestroyKind();
    }
}

// Prefetches at two distances, because the parts can be located only once the object itself is
// loaded. With ahead at 4, step 0 fetches objects[4], reads objects[2] to fetch its parts and
// frees objects[0]; the first loop has already asked for the opening four. Entries further on are
// still read, so freeing one must not free a later one. bDirectOnly spares objects that have a
// number.
void CPDF_Object::FreeEach(CPDF_Object* const* objects, int count, int ahead, bool bDirectOnly) {
    for (int i = 0; i < count && i < ahead; ++i) {
        __builtin_prefetch(objects[i]);
    }
    for (int i = 0; i < count; ++i) {
        if (i + ahead < count) {
            __builtin_prefetch(objects[i + ahead]);
        }
        if (i + ahead / 2 < count && objects[i + ahead / 2]) {
            objects[i + ahead / 2]->PrefetchParts();
        }
        CPDF_Object* obj = objects[i];
        if (obj && !(bDirectOnly && obj->m_ObjNum)) {
            obj->DestroyKind();
        }
    }
}

void CPDF_Object::ReleaseAll(CPDF_Object* const* objects, int count) {
    if (count > 8) {
        FreeEach(objects, count, 4, true);
        return;
    }
    for (int i = 0; i < count; ++i) {
        CPDF_Object* obj = objects[i];
        if (obj && obj->m_ObjNum == 0) {
            obj->DestroyKind();
        }
    }
}

// A document's whole table: further ahead, since there is no other work between the misses.
void CPDF_Object::DestroyAll(CPDF_Object* const* objects, int count) { FreeEach(objects, count, 8, false); }

void CPDF_Object::PrefetchParts() const {
    if (m_Type == PDFOBJ_STREAM) {
        auto* stream = static_cast<const CPDF_Stream*>(this);
        __builtin_prefetch(stream->m_pDict);
        if (stream->IsMemoryBased()) {
            __builtin_prefetch(stream->m_pDataBuf, 1);
        }
    } else if (m_Type == PDFOBJ_ARRAY) {
        __builtin_prefetch(static_cast<const CPDF_Array*>(this)->m_pElements);
    }
}

// The caller owns the copy; null means it could not be made. With bDirect, references are replaced
// by copies of their targets.
CPDF_Object* CPDF_Object::Clone(bool bDirect) const {
    Cloner cloner(bDirect);
    if (m_ObjNum) {
        cloner.Enter(m_ObjNum);
    }
    CPDF_Object* copy = nullptr;
    return cloner.Copy(this, copy) ? copy : nullptr;
}

// ---- CPDF_Object: accessors ----

CKV_BString CPDF_Object::StringOf(const CPDF_Object* obj) {
    obj = FollowReferences(obj);
    if (!obj) {
        return CKV_BString();
    }
    switch (obj->m_Type) {
        case PDFOBJ_BOOLEAN:
            return CKV_BString(static_cast<const CPDF_Boolean*>(obj)->GetValue() ? "true" : "false", -1);
        case PDFOBJ_NUMBER: {
            auto* number = static_cast<const CPDF_Number*>(obj);
            return number->IsInteger() ? CKV_BString::FromInt(number->GetIntegerValue(), KV_INT_SIGNED)
                                       : CKV_BString::FromFloat(number->GetFloatValue());
        }
        case PDFOBJ_STRING:
            return static_cast<const CPDF_String*>(obj)->GetContent();
        case PDFOBJ_NAME:
            return static_cast<const CPDF_Name*>(obj)->GetName();
        default:
            return CKV_BString();
    }
}

// Booleans give 0 here, unlike in IntegerOf. Large integers are rounded to the nearest float, so
// 16777217 is read as 16777216.
float CPDF_Object::NumberOf(const CPDF_Object* obj) {
    obj = FollowReferences(obj);
    if (!obj || obj->m_Type != PDFOBJ_NUMBER) {
        return 0;
    }
    auto* number = static_cast<const CPDF_Number*>(obj);
    return number->IsInteger() ? static_cast<float>(number->GetIntegerValue()) : number->GetFloatValue();
}

// Walks the references itself instead of calling FollowReferences, because it has to pass a parse
// context. Booleans count as integers, which lets flags be read with GetInteger. Real numbers lose
// their fraction, and a broken or overlong chain gives 0.
int32_t CPDF_Object::IntegerOf(const CPDF_Object* obj) {
    for (int depth = 0; obj && obj->m_Type == PDFOBJ_REFERENCE; ++depth) {
        auto* ref = static_cast<const CPDF_Reference*>(obj);
        if (depth == PDF_MAX_REFERENCE_DEPTH || !ref->GetObjList()) {
            return 0;
        }
        // The target is loaded without its stream body: an integer is all that is wanted.
        CPDF_ParseContext context;
        // The context is new for each step, so flags set during one load do not carry over to the
        // next.
        context.m_Flags = PDF_PARSE_DICT_ONLY;
        obj = ref->GetObjList()->GetIndirectObject(ref->GetRefObjNum(), &context);
    }
    if (!obj) {
        return 0;
    }
    switch (obj->m_Type) {
        case PDFOBJ_BOOLEAN:
            return static_cast<const CPDF_Boolean*>(obj)->GetValue();
        case PDFOBJ_NUMBER: {
            auto* number = static_cast<const CPDF_Number*>(obj);
            if (number->IsInteger()) {
                return number->GetIntegerValue();
            }
            return PDF_FloatToInt32(number->GetFloatValue());
        }
        default:
            return 0;
    }
}

CPDF_Dictionary* CPDF_Object::DictOf(const CPDF_Object* obj) { return DictionaryPart(FollowReferences(obj)); }

// Takes a single step and may load the target, which stays the property of the holder. Other
// objects come back as they are; a reference without a holder gives null.
CPDF_Object* CPDF_Object::DirectOf(const CPDF_Object* obj) {
    if (!obj || obj->m_Type != PDFOBJ_REFERENCE) {
        return const_cast<CPDF_Object*>(obj);
    }
    auto* ref = static_cast<const CPDF_Reference*>(obj);
    return ref->GetObjList() ? ref->GetObjList()->GetIndirectObject(ref->GetRefObjNum()) : nullptr;
}

CKV_BString CPDF_Object::GetString() const { return StringOf(this); }
float CPDF_Object::GetNumber() const { return NumberOf(this); }
int32_t CPDF_Object::GetInteger() const { return IntegerOf(this); }
CPDF_Dictionary* CPDF_Object::GetDict() const { return DictOf(this); }
CPDF_Object* CPDF_Object::GetDirect() const { return DirectOf(this); }

// Does not follow references: for a reference to an array it gives null, so callers resolve the
// object first.
CPDF_Array* CPDF_Object::AsArray() const {
    return m_Type == PDFOBJ_ARRAY ? const_cast<CPDF_Array*>(static_cast<const CPDF_Array*>(this)) : nullptr;
}

// ---- Simple kinds ----

int32_t PDF_FloatToInt32(float value) {
    // -2147483904 is the float below INT32_MIN; INT32_MIN itself is exact.
    if (!(value > -2147483904.0f)) {
        // NaN fails the comparison above as well; value != value is true only for NaN, which
        // becomes 0 while numbers too small become INT32_MIN.
        return value != value ? 0 : INT32_MIN;
    }
    // The next float below this limit is 2147483520, which fits. Casting 2147483648 itself would
    // be undefined in C++.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

CPDF_Boolean* CPDF_Boolean::Create(int value) { return new CPDF_Boolean(value); }

// bits is the stored pattern of the number, an integer or a float according to bInteger. It is
// copied without conversion, which relies on m_Integer and m_Float sharing their storage.
CPDF_Number::CPDF_Number(bool bInteger, uint32_t bits) : CPDF_Object(PDFOBJ_NUMBER), m_bInteger(bInteger ? 1 : 0) {
    std::memcpy(&m_Integer, &bits, sizeof(bits));
}

CPDF_Number::CPDF_Number(float value) : CPDF_Object(PDFOBJ_NUMBER), m_bInteger(0) { m_Float = value; }

CPDF_Number::CPDF_Number(const CKV_BStringView& text) : CPDF_Object(PDFOBJ_NUMBER) {
    bool bInteger = false;
    KV_StringToNumber(text, bInteger, &m_Integer);
    m_bInteger = bInteger ? 1 : 0;
}

CPDF_String* CPDF_String::Create(const CKV_BString& content, int bHex) { return new CPDF_String(content, bHex); }

CPDF_Name* CPDF_Name::Create(const CKV_BString& name) { return new CPDF_Name(name); }

CPDF_Null* CPDF_Null::Create() { return new CPDF_Null(); }

CPDF_Reference* CPDF_Reference::Create(CPDF_IndirectObjects* holder, uint32_t objnum) {
    return new CPDF_Reference(holder, objnum);
}

// ---- CPDF_Array ----

CPDF_Array::~CPDF_Array() {
    // Elements with a number survive this, as their holder owns them. m_Inline is part of the
    // object itself and must not be freed.
    ReleaseAll(m_pElements, m_nCount);
    if (m_pElements != m_Inline) {
        Mem_Free(m_pElements, 0);
    }
}

bool CPDF_Array::Reserve(int count) {
    if (count <= m_nCapacity) {
        return true;
    }
    if (count > kMaxCount) {
        return false;
    }
    // An array filled at once gets exactly its size; one that grows doubles, at least by 8.
    int capacity = count;
    if (m_nCount > 0) {
        const int grown = m_nCapacity + (m_nCount > 8 ? m_nCount : 8);
        // With 10 elements in 10 places, a request for 11 gives 20 places, but a request for 110
        // gives exactly 110, since 20 would be too few. The result never exceeds kMaxCount, which
        // count was checked against above.
        capacity = grown > kMaxCount ? kMaxCount : grown < count ? count : grown;
    }
    const bool bInline = m_pElements == m_Inline;
    auto* elements = static_cast<CPDF_Object**>(
        bInline ? Mem_AllocateArray(capacity, sizeof(CPDF_Object*), 0)
                : Mem_ReallocateArray(m_pElements, capacity, sizeof(CPDF_Object*), 0));
    if (!elements) {
        return false;
    }
    // The inline places were not allocated on their own, so they cannot be reallocated: the
    // elements are copied into a new block. A failed allocation returns earlier, with the array
    // unchanged.
    if (bInline) {
        std::memcpy(elements, m_Inline, static_cast<size_t>(m_nCount) * sizeof(CPDF_Object*));
    }
    m_pElements = elements;
    m_nCapacity = capacity;
    return true;
}

CPDF_Array* CPDF_Array::Create() { return new CPDF_Array(); }

CPDF_Object* CPDF_Array::GetAt(int index) const {
    if (index < 0 || index >= m_nCount) {
        return nullptr;
    }
    return m_pElements[index];
}

CPDF_Object* CPDF_Array::GetElementValue(int index) const { return ResolveOnce(GetAt(index)); }
CKV_BString CPDF_Array::GetString(int index) const { return StringOf(GetAt(index)); }
int32_t CPDF_Array::GetInteger(int index) const { return IntegerOf(GetAt(index)); }
float CPDF_Array::GetNumber(int index) const { return NumberOf(GetAt(index)); }

CPDF_Dictionary* CPDF_Array::GetDict(int index) const { return DictionaryPart(GetElementValue(index)); }
CPDF_Stream* CPDF_Array::GetStream(int index) const { return AsStream(GetElementValue(index)); }

CPDF_Array* CPDF_Array::GetArray(int index) const {
    CPDF_Object* obj = GetElementValue(index);
    return obj ? obj->AsArray() : nullptr;
}

// The numbers are taken in file order and not sorted: 100 0 0 50 gives left 100 and right 0. With
// a count other than 4 the rectangle stays as constructed.
CKV_RealRect CPDF_Array::GetRect() const {
    CKV_RealRect rect;
    if (GetCount() == 4) {
        rect.left = GetNumber(0);
        rect.bottom = GetNumber(1);
        rect.right = GetNumber(2);
        rect.top = GetNumber(3);
    }
    return rect;
}

CKV_AffineMatrix CPDF_Array::GetMatrix() const {
    CKV_AffineMatrix matrix;
    if (GetCount() == 6) {
        matrix.Set(GetNumber(0), GetNumber(1), GetNumber(2), GetNumber(3), GetNumber(4), GetNumber(5));
    }
    return matrix;
}

// Takes over obj in both outcomes, so the caller must not use or release it after false. A null
// obj is stored as an empty element.
bool CPDF_Array::Add(CPDF_Object* obj) {
    if (!Reserve(m_nCount + 1)) {
        if (obj) {
            obj->Release();
        }
        return false;
    }
    m_pElements[m_nCount++] = obj;
    if (obj) {
        obj->m_pParent = this;
    }
    SetModified();
    return true;
}

bool CPDF_Array::AddAll(CPDF_Object* const* objects, int count) {
    if (count <= 0) {
        return true;
    }
    // The first test subtracts so that m_nCount + count is formed only when it cannot overflow. On
    // failure none of the objects is added and the direct ones are released.
    if (count > kMaxCount - m_nCount || !Reserve(m_nCount + count)) {
        ReleaseAll(objects, count);
        return false;
    }
    std::memcpy(m_pElements + m_nCount, objects, static_cast<size_t>(count) * sizeof(*objects));
    m_nCount += count;
    for (int i = 0; i < count; ++i) {
        if (objects[i]) {
            objects[i]->m_pParent = this;
        }
    }
    SetModified();
    return true;
}

bool CPDF_Array::AddName(const CKV_BString& name) {
    CPDF_Name* obj = CPDF_Name::Create(name);
    return obj && Add(obj);
}

bool CPDF_Array::AddInteger(int32_t value) {
    auto* obj = new CPDF_Number(value);
    return obj && Add(obj);
}

bool CPDF_Array::AddReference(CPDF_IndirectObjects* holder, uint32_t objnum) {
    CPDF_Reference* obj = CPDF_Reference::Create(holder, objnum);
    return obj && Add(obj);
}

void CPDF_Array::SetAt(int index, CPDF_Object* obj) {
    if (index < 0 || index >= m_nCount) {
        return;
    }
    CPDF_Object* old = m_pElements[index];
    // Storing the same object again must stop here, or it would be released and then kept.
    if (old == obj) {
        return;
    }
    if (old) {
        old->Release();
    }
    m_pElements[index] = obj;
    SetModified();
}

// Elements after index move down by one, so a forward loop must not advance after a removal. With
// 5 elements, removing index 3 moves one pointer; removing index 4 moves none.
void CPDF_Array::RemoveAt(int index) {
    if (index < 0 || index >= m_nCount) {
        return;
    }
    if (CPDF_Object* old = m_pElements[index]) {
        old->Release();
    }
    std::memmove(m_pElements + index, m_pElements + index + 1,
                 static_cast<size_t>(m_nCount - index - 1) * sizeof(CPDF_Object*));
    --m_nCount;
    SetModified();
}

// ---- CPDF_Dictionary ----

CPDF_Dictionary::CPDF_Dictionary() : CPDF_Object(PDFOBJ_DICTIONARY) {}

CPDF_Dictionary::~CPDF_Dictionary() {
    // The values are gathered a batch at a time, so that their loads overlap.
    constexpr int kBatch = 16;
    void* batch[kBatch];
    int from = 0;
    // A batch that is not full ends the loop. With exactly 32 values the calls return 16, 16 and
    // 0, and the last one releases nothing.
    for (int count = kBatch; count == kBatch;) {
        count = m_Map.GetValues(from, batch, kBatch);
        ReleaseAll(reinterpret_cast<CPDF_Object* const*>(batch), count);
    }
}

CPDF_Dictionary* CPDF_Dictionary::Create() { return new CPDF_Dictionary(); }

int CPDF_Dictionary::GetStartPosition() const { return m_Map.GetStartPosition(); }

// Loops must test pos and not the result, because an entry may hold a null value. pos becomes 0
// after the last entry.
CPDF_Object* CPDF_Dictionary::GetNextElement(int& pos, CKV_BString& key) const {
    if (!pos) {
        return nullptr;
    }
    void* value = nullptr;
    m_Map.GetNextAssoc(pos, key, value);
    return static_cast<CPDF_Object*>(value);
}

// Walks the whole map on each call, so keep it out of loop conditions. Entries with a null value
// are counted.
int CPDF_Dictionary::GetCount() const {
    int count = 0;
    for (int pos = m_Map.GetStartPosition(); pos; ++count) {
        m_Map.GetNextValue(pos);
    }
    return count;
}

CPDF_Object* CPDF_Dictionary::GetElement(const CKV_BStringView& key) const {
    void* value = nullptr;
    return m_Map.Lookup(key, value) ? static_cast<CPDF_Object*>(value) : nullptr;
}

CPDF_Object* CPDF_Dictionary::GetElementValue(const CKV_BStringView& key) const {
    return ResolveOnce(GetElement(key));
}

// Tells a missing key from one stored with a null value, which GetElement reports alike.
int CPDF_Dictionary::KeyExist(const CKV_BStringView& key) const {
    void* value = nullptr;
    return m_Map.Lookup(key, value) ? 1 : 0;
}

CKV_BString CPDF_Dictionary::GetString(const CKV_BStringView& key) const { return StringOf(GetElement(key)); }
int32_t CPDF_Dictionary::GetInteger(const CKV_BStringView& key) const { return IntegerOf(GetElement(key)); }

// The fallback stands in for a missing key only. A key that is present with an unsuitable value
// gives 0: Columns written as a name reads as 0, not as the fallback.
int32_t CPDF_Dictionary::GetIntegerOr(const CKV_BStringView& key, int32_t fallback) const {
    void* value = nullptr;
    if (!m_Map.Lookup(key, value)) {
        return fallback;
    }
    return IntegerOf(static_cast<CPDF_Object*>(value));
}

float CPDF_Dictionary::GetNumber(const CKV_BStringView& key) const { return NumberOf(GetElement(key)); }

// Here the fallback also covers a value of another kind, including a reference, which is not
// followed.
int32_t CPDF_Dictionary::GetBooleanOr(const CKV_BStringView& key, int32_t fallback) const {
    CPDF_Object* obj = GetElement(key);
    return obj && obj->m_Type == PDFOBJ_BOOLEAN ? static_cast<CPDF_Boolean*>(obj)->GetValue() : fallback;
}

CPDF_Dictionary* CPDF_Dictionary::GetDict(const CKV_BStringView& key) const {
    return DictionaryPart(GetElementValue(key));
}

CPDF_Array* CPDF_Dictionary::GetArray(const CKV_BStringView& key) const {
    CPDF_Object* obj = GetElementValue(key);
    return obj ? obj->AsArray() : nullptr;
}

CPDF_Stream* CPDF_Dictionary::GetStream(const CKV_BStringView& key) const { return AsStream(GetElementValue(key)); }

CKV_RealRect CPDF_Dictionary::GetRect(const CKV_BStringView& key) const {
    CPDF_Array* array = GetArray(key);
    return array ? array->GetRect() : CKV_RealRect();
}

CKV_AffineMatrix CPDF_Dictionary::GetMatrix(const CKV_BStringView& key) const {
    CPDF_Array* array = GetArray(key);
    return array ? array->GetMatrix() : CKV_AffineMatrix();
}

// Takes over obj and releases it if it cannot be stored; a null obj removes the key instead. The
// old value is released last, when the map no longer points at it. Setting the object already
// there returns early, as it would otherwise be released while still in use.
void CPDF_Dictionary::SetAt(const CKV_BStringView& key, CPDF_Object* obj) {
    void* old = nullptr;
    bool present = m_Map.Lookup(key, old);
    if (present && old == obj) {
        return;
    }
    if (!obj) {
        if (present) {
            m_Map.RemoveKey(key);
        }
    } else if (!m_Map.SetAt(key, obj)) {
        obj->Release();
        return;
    } else {
        obj->m_pParent = this;
    }
    if (old) {
        static_cast<CPDF_Object*>(old)->Release();
    }
    SetModified();
}

// Does not look for an earlier value under key, so it suits keys known to be new, as in
// CopyDictionary. Unlike SetAt, it stores a null obj as an entry.
bool CPDF_Dictionary::AddValue(const CKV_BStringView& key, CPDF_Object* obj) {
    if (!m_Map.AddValue(key, obj)) {
        if (obj) {
            obj->Release();
        }
        return false;
    }
    if (obj) {
        obj->m_pParent = this;
    }
    SetModified();
    return true;
}

bool CPDF_Dictionary::SetOrAddValue(const CKV_BStringView& key, CPDF_Object* obj) {
    // A null obj is not allowed here, unlike in SetAt and AddValue: the code below uses it without
    // a test.
    KV_ASSERT(obj);
    void** slot = m_Map.GetValueSlot(key);
    if (!slot) {
        obj->Release();
        return false;
    }
    // A new entry holds null, as does a key added with no value: nothing to release then.
    auto* old = static_cast<CPDF_Object*>(*slot);
    if (old == obj) {
        return true;
    }
    *slot = obj;
    obj->m_pParent = this;
    if (old) {
        old->Release();
    }
    SetModified();
    return true;
}

void CPDF_Dictionary::RemoveAt(const CKV_BStringView& key) {
    void* old = nullptr;
    if (!m_Map.Lookup(key, old)) {
        return;
    }
    // The entry goes before its value is released, so the map never points at a freed object.
    m_Map.RemoveKey(key);
    if (old) {
        static_cast<CPDF_Object*>(old)->Release();
    }
    SetModified();
}

void CPDF_Dictionary::ReplaceKey(const CKV_BStringView& oldKey, const CKV_BStringView& newKey) {
    void* value = nullptr;
    if (!m_Map.Lookup(oldKey, value)) {
        return;
    }
    // With equal keys the lookup below would find the value itself as the displaced one and
    // release it before storing it again.
    if (CKV_BString(oldKey) == newKey) {
        return;
    }
    void* displaced = nullptr;
    if (m_Map.Lookup(newKey, displaced) && displaced) {
        static_cast<CPDF_Object*>(displaced)->Release();
    }
    m_Map.RemoveKey(oldKey);
    // On failure newKey may still point at the displaced object released above, so it is removed.
    // The value is then under neither key and has to be released as well.
    if (!m_Map.SetAt(newKey, value)) {
        m_Map.RemoveKey(newKey);
        if (value) {
            static_cast<CPDF_Object*>(value)->Release();
        }
    }
    SetModified();
}

void CPDF_Dictionary::SetAtInteger(const CKV_BStringView& key, int32_t value) {
    // A failed allocation must not reach SetAt, where a null object would remove the key instead
    // of leaving it alone.
    if (auto* obj = new CPDF_Number(value)) {
        SetAt(key, obj);
    }
}

void CPDF_Dictionary::SetAtNumber(const CKV_BStringView& key, float value) {
    if (auto* obj = new CPDF_Number(value)) {
        obj->m_bModified = 1;
        SetAt(key, obj);
    }
}

void CPDF_Dictionary::SetAtName(const CKV_BStringView& key, const CKV_BString& name) {
    if (CPDF_Name* obj = CPDF_Name::Create(name)) {
        SetAt(key, obj);
    }
}

void CPDF_Dictionary::SetAtString(const CKV_BStringView& key, const CKV_BString& text) {
    if (CPDF_String* obj = CPDF_String::Create(text, 0)) {
        SetAt(key, obj);
    }
}

void CPDF_Dictionary::SetAtReference(const CKV_BStringView& key, CPDF_IndirectObjects* holder, uint32_t objnum) {
    if (CPDF_Reference* obj = CPDF_Reference::Create(holder, objnum)) {
        SetAt(key, obj);
    }
}

// ---- CPDF_Stream ----

CPDF_Stream::CPDF_Stream(uint8_t* data, uint32_t size, CPDF_Dictionary* dict)
    : CPDF_Object(PDFOBJ_STREAM), m_dwSize(size), m_GenNum(-1), m_pDataBuf(data) {
    // The stream takes over both data and dict. Since m_GenNum is -1, FreeData will pass data to
    // Mem_Free, so it must come from the matching allocator.
    SetDict(dict);
}

CPDF_Stream::CPDF_Stream(IKV_FileRead* file, CPDF_CryptoHandler* crypto, uint32_t offset, uint32_t size,
                         CPDF_Dictionary* dict, int32_t gennum)
    : CPDF_Object(PDFOBJ_STREAM),
      m_dwSize(size),
      // -1 marks a body in memory; a file's generation of 4294967295 keeps its low 16 bits,
      // all an object key takes of it.
      m_GenNum(gennum == -1 ? 0xFFFF : gennum),
      m_pFile(file),
      m_FileOffset(offset),
      m_pCryptoHandler(crypto) {
    SetDict(dict);
    // An existing Length is kept even if it differs from size. Reads are bounded by m_dwSize, not
    // by this entry.
    if (dict && !dict->KeyExist("Length")) {
        dict->SetAtInteger("Length", static_cast<int32_t>(size));
    }
}

CPDF_Stream::~CPDF_Stream() {
    FreeData();
    if (m_pDict) {
        m_pDict->Release();
    }
}

// Does not release a dictionary held before; InitFromFile does that itself first.
void CPDF_Stream::SetDict(CPDF_Dictionary* dict) {
    m_pDict = dict;
    if (dict) {
        dict->m_pParent = this;
    }
}

void CPDF_Stream::FreeData() {
    if (m_GenNum == -1 && m_pDataBuf) {
        Mem_Free(m_pDataBuf, 0);
    }
    m_pDataBuf = nullptr;
}

void CPDF_Stream::InitFromFile(IKV_FileRead* file, CPDF_CryptoHandler* crypto, uint32_t offset,
                               CPDF_Dictionary* dict) {
    // Must run while m_GenNum still tells whether the buffer is owned: after the 0 below, a body
    // in memory would no longer be freed. m_dwSize is not changed, so the body in the file must
    // have the size already recorded.
    FreeData();
    m_GenNum = 0;
    m_pFile = file;
    m_FileOffset = offset;
    m_pCryptoHandler = crypto;
    // The caller may pass the dictionary already in place, which must then not be released.
    if (m_pDict && m_pDict != dict) {
        m_pDict->Release();
    }
    SetDict(dict);
}

// Reads all of the range or reports 0, without decrypting or decoding. The sum is made in 64 bits
// so that it cannot wrap: for a body of 100 bytes, start 90 with size 10 passes and size 11 does
// not.
int CPDF_Stream::ReadRawData(uint32_t start, uint8_t* buffer, uint32_t size) const {
    if (static_cast<uint64_t>(start) + size > m_dwSize) {
        return 0;
    }
    if (!IsMemoryBased()) {
        uint64_t offset = static_cast<uint64_t>(m_FileOffset) + start;
        // The file is read with a 32-bit offset, so a start beyond that range is refused instead
        // of being cut to a wrong place.
        if (!m_pFile || offset > UINT32_MAX) {
            return 0;
        }
        return m_pFile->ReadBlock(buffer, static_cast<uint32_t>(offset), size) ? 1 : 0;
    }
    if (m_pDataBuf && size) {
        std::memcpy(buffer, m_pDataBuf + start, size);
    }
    return 1;
}
