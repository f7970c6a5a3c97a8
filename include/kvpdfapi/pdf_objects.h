// PDF objects: the nine kinds of value a PDF file holds, as they live in memory.
//
// Direct objects (object number 0) belong to the container that holds them; indirect objects
// belong to the document's CPDF_IndirectObjects. There are no virtual functions: every
// operation switches on the kind code. The accessors never fail loudly: a missing key, an index
// out of range, an unresolvable reference or a value of another kind gives 0, the empty string,
// null, an all-zero rectangle or the identity matrix.
#ifndef KVPDFAPI_PDF_OBJECTS_H
#define KVPDFAPI_PDF_OBJECTS_H

#include "kvcrt/kv_basic.h"

#include <new>
#include <utility>

#include <sanitizer/asan_interface.h>

class CPDF_Array;
class CPDF_CryptoHandler;
class CPDF_Dictionary;
class CPDF_IndirectObjects;
class CPDF_Stream;
class IKV_FileRead;

// Kind codes, stored first in every object.
enum : uint8_t {
    PDFOBJ_INVALID = 0,
    PDFOBJ_BOOLEAN = 1,
    PDFOBJ_NUMBER = 2,
    PDFOBJ_STRING = 3,
    PDFOBJ_NAME = 4,
    PDFOBJ_ARRAY = 5,
    PDFOBJ_DICTIONARY = 6,
    PDFOBJ_STREAM = 7,
    PDFOBJ_NULL = 8,
    PDFOBJ_REFERENCE = 9,
};

// A float truncated toward zero, saturated outside the int32 range; NaN gives 0.
int32_t PDF_FloatToInt32(float value);

// How deep the accessors follow a chain of references before they give up.
constexpr int PDF_MAX_REFERENCE_DEPTH = 32;

// Memory for the objects a document reads from its file: handed out in order from blocks of
// 64 KB and given back all at once when the arena ends, so that closing a large document frees
// a few hundred blocks instead of every object. Objects made in it are still destroyed one by
// one (what they own is freed then); the memory of each waits for the arena's end. Under
// AddressSanitizer a destroyed object and a gap after each object are made unreadable.
// Not locked: its owner allocates under a lock of its own.
class CPDF_ObjectArena {
public:
    CPDF_ObjectArena() = default;
    ~CPDF_ObjectArena();
    CPDF_ObjectArena(const CPDF_ObjectArena&) = delete;
    CPDF_ObjectArena& operator=(const CPDF_ObjectArena&) = delete;

    // The largest request.
    static constexpr size_t kLargest = 256;

    // Room for size bytes (1 to kLargest), aligned for any object; null when memory runs out.
    void* Allocate(size_t size) {
        const size_t bytes = (size + kAlign - 1) / kAlign * kAlign + kGap;
        if (static_cast<size_t>(m_pEnd - m_pNext) < bytes) [[unlikely]] {
            if (!AddBlock()) {
                return nullptr;
            }
        }
        uint8_t* room = m_pNext;
        m_pNext += bytes;
        ASAN_UNPOISON_MEMORY_REGION(room, size);
        return room;
    }
    // The object of size bytes at `room` was destroyed: its memory stays unused until the end.
    static void Retire(void* room, size_t size) {
        ASAN_POISON_MEMORY_REGION(room, size);
        (void)room;
        (void)size;
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kGap = KV_ADDRESS_SANITIZER ? kAlign : 0;
    static constexpr int kBlockBytes = 64 << 10;
    // Each block starts with the link to the one before it.
    struct Block {
        Block* pPrevious;
    };
    static constexpr size_t kHeaderBytes = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
    static_assert(kHeaderBytes + kLargest + kGap <= static_cast<size_t>(kBlockBytes));

    bool AddBlock();

    Block* m_pLast = nullptr;
    uint8_t* m_pNext = nullptr;
    uint8_t* m_pEnd = nullptr;
};

class CPDF_Object : public CKV_Object {
public:
    uint8_t GetType() const { return m_Type; }
    uint32_t GetObjNum() const { return m_ObjNum; }
    CPDF_Object* GetParent() const { return m_pParent; }
    bool IsModified() const { return m_bModified != 0; }
    bool IsDirect() const { return m_ObjNum == 0; }

    // Frees the payload and the object.
    void Destroy();
    // Destroys the object only when it is direct; indirect objects belong to their holder.
    void Release();
    // Release, or Destroy, of each non-null object, in order.
    static void ReleaseAll(CPDF_Object* const* objects, int count);
    static void DestroyAll(CPDF_Object* const* objects, int count);
    // Marks the top-level object (the one without a parent) as modified. Inline: every store
    // into a container ends with it, most often on an object without a parent.
    void SetModified() {
        CPDF_Object* top = this;
        while (top->m_pParent) {
            top = top->m_pParent;
        }
        top->m_bModified = 1;
    }
    // A new top-level direct copy; with bDirect, references are replaced by copies of their
    // targets (null elements where a target cannot be loaded, null objects where a reference
    // leads back into the copy). Null when memory runs out or a direct copy would follow more
    // than 10000 references.
    CPDF_Object* Clone(bool bDirect = false) const;

    // Accessors of this object. The container accessors below accept a null element and give
    // the neutral value for it.
    CKV_BString GetString() const;
    float GetNumber() const;
    int32_t GetInteger() const;
    CPDF_Dictionary* GetDict() const;
    CPDF_Object* GetDirect() const;
    CPDF_Array* AsArray() const;

    // The same accessors for an object that may be null.
    static CKV_BString StringOf(const CPDF_Object* obj);
    static float NumberOf(const CPDF_Object* obj);
    static int32_t IntegerOf(const CPDF_Object* obj);
    static CPDF_Dictionary* DictOf(const CPDF_Object* obj);
    static CPDF_Object* DirectOf(const CPDF_Object* obj);

protected:
    explicit CPDF_Object(uint8_t type) : m_Type(type) {}
    ~CPDF_Object() = default;
    CPDF_Object(const CPDF_Object&) = delete;
    CPDF_Object& operator=(const CPDF_Object&) = delete;

    // Objects freed together were seldom made together, so each is most often a cache miss:
    // destroys each non-null object in order (with bDirectOnly, each direct one) while the
    // objects `ahead` places on, and the parts of those half as far on, are fetched.
    static void FreeEach(CPDF_Object* const* objects, int count, int ahead, bool bDirectOnly);
    // Destroy's work, inlined where objects are freed in bulk.
    void DestroyKind();
    // Asks the cache for the memory destroying the object reaches first (a stream's dictionary
    // and data, an array's elements); it changes nothing.
    void PrefetchParts() const;
    // A new object of kind T, made in the arena when there is one; null when memory runs out.
    template <typename T, typename... Args>
    static T* New(CPDF_ObjectArena* arena, Args&&... args) {
        static_assert(sizeof(T) <= CPDF_ObjectArena::kLargest);
        if (!arena) {
            return new T(std::forward<Args>(args)...);
        }
        void* room = arena->Allocate(sizeof(T));
        if (!room) {
            return nullptr;
        }
        T* obj = new (room) T(std::forward<Args>(args)...);
        obj->m_bInArena = 1;
        return obj;
    }
    // Destroys an object of kind T, giving its memory back unless it lies in an arena.
    template <typename T>
    static void Free(T* obj) {
        if (obj->m_bInArena) {
            obj->~T();
            CPDF_ObjectArena::Retire(obj, sizeof(T));
        } else {
            delete obj;
        }
    }

    uint8_t m_Type;
    uint8_t m_bModified = 0;
    uint8_t m_bInArena = 0;
    CPDF_Object* m_pParent = nullptr;
    uint32_t m_ObjNum = 0;

    friend class CPDF_Array;
    friend class CPDF_Dictionary;
    friend class CPDF_IndirectObjects;
    friend class CPDF_Stream;
    friend class CPDF_SyntaxParser;
};

class CPDF_Boolean : public CPDF_Object {
public:
    static CPDF_Boolean* Create(int value);
    int GetValue() const { return m_bValue; }

private:
    explicit CPDF_Boolean(int value) : CPDF_Object(PDFOBJ_BOOLEAN), m_bValue(value ? 1 : 0) {}
    ~CPDF_Boolean() = default;
    friend class CPDF_Object;

    int32_t m_bValue;
};

class CPDF_Number : public CPDF_Object {
public:
    CPDF_Number(bool bInteger, uint32_t bits);
    explicit CPDF_Number(int32_t value) : CPDF_Number(true, static_cast<uint32_t>(value)) {}
    explicit CPDF_Number(float value);
    // Integer form when the text reads as one, float form otherwise.
    explicit CPDF_Number(const CKV_BStringView& text);

    bool IsInteger() const { return m_bInteger != 0; }
    int32_t GetIntegerValue() const { return m_Integer; }
    float GetFloatValue() const { return m_Float; }

private:
    ~CPDF_Number() = default;
    friend class CPDF_Object;

    int32_t m_bInteger;
    union {
        int32_t m_Integer;
        float m_Float;
    };
};

class CPDF_String : public CPDF_Object {
public:
    static CPDF_String* Create(const CKV_BString& content, int bHex = 0);
    const CKV_BString& GetContent() const { return m_String; }
    bool IsHex() const { return m_bHex != 0; }

private:
    CPDF_String(const CKV_BString& content, int bHex)
        : CPDF_Object(PDFOBJ_STRING), m_String(content), m_bHex(bHex ? 1 : 0) {}
    ~CPDF_String() = default;
    friend class CPDF_Object;

    CKV_BString m_String;
    int32_t m_bHex;
};

class CPDF_Name : public CPDF_Object {
public:
    static CPDF_Name* Create(const CKV_BString& name);
    const CKV_BString& GetName() const { return m_Name; }

private:
    explicit CPDF_Name(const CKV_BString& name) : CPDF_Object(PDFOBJ_NAME), m_Name(name) {}
    ~CPDF_Name() = default;
    friend class CPDF_Object;

    CKV_BString m_Name;
};

class CPDF_Array : public CPDF_Object {
public:
    static CPDF_Array* Create();

    int GetCount() const { return m_nCount; }
    CPDF_Object* GetAt(int index) const;
    CPDF_Object* GetElementValue(int index) const;
    CKV_BString GetString(int index) const;
    int32_t GetInteger(int index) const;
    float GetNumber(int index) const;
    CPDF_Dictionary* GetDict(int index) const;
    CPDF_Stream* GetStream(int index) const;
    CPDF_Array* GetArray(int index) const;
    // [left bottom right top] of exactly four elements, else all 0.
    CKV_RealRect GetRect() const;
    // [a b c d e f] of exactly six elements, else the identity.
    CKV_AffineMatrix GetMatrix() const;

    // Appends; false when the array cannot grow (the object is then released).
    bool Add(CPDF_Object* obj);
    // Appends count objects with one growth of the buffer (an empty array gets one of exactly
    // count); false when it cannot grow (the objects are then released).
    bool AddAll(CPDF_Object* const* objects, int count);
    bool AddName(const CKV_BString& name);
    bool AddInteger(int32_t value);
    bool AddReference(CPDF_IndirectObjects* holder, uint32_t objnum);
    void SetAt(int index, CPDF_Object* obj);
    void RemoveAt(int index);

private:
    CPDF_Array() : CPDF_Object(PDFOBJ_ARRAY) {}
    ~CPDF_Array();
    friend class CPDF_Object;

    // Most arrays are short: up to kInline elements live in the array itself, more in a block
    // of their own.
    static constexpr int kInline = 4;
    // The most elements an array holds.
    static constexpr int kMaxCount = 0x10000000 / static_cast<int>(sizeof(CPDF_Object*));
    // Room for count elements (growing geometrically past the first block); false, and
    // nothing changed, when the array cannot grow.
    bool Reserve(int count);

    CPDF_Object** m_pElements = m_Inline;
    int m_nCount = 0;
    int m_nCapacity = kInline;
    CPDF_Object* m_Inline[kInline];
};

class CPDF_Dictionary : public CPDF_Object {
public:
    static CPDF_Dictionary* Create();

    // Positions walk the entries in insertion order; 0 after the last one.
    int GetStartPosition() const;
    CPDF_Object* GetNextElement(int& pos, CKV_BString& key) const;
    int GetCount() const;

    CPDF_Object* GetElement(const CKV_BStringView& key) const;
    CPDF_Object* GetElementValue(const CKV_BStringView& key) const;
    int KeyExist(const CKV_BStringView& key) const;
    CKV_BString GetString(const CKV_BStringView& key) const;
    int32_t GetInteger(const CKV_BStringView& key) const;
    int32_t GetIntegerOr(const CKV_BStringView& key, int32_t fallback) const;
    float GetNumber(const CKV_BStringView& key) const;
    int32_t GetBooleanOr(const CKV_BStringView& key, int32_t fallback) const;
    CPDF_Dictionary* GetDict(const CKV_BStringView& key) const;
    CPDF_Array* GetArray(const CKV_BStringView& key) const;
    CPDF_Stream* GetStream(const CKV_BStringView& key) const;
    CKV_RealRect GetRect(const CKV_BStringView& key) const;
    CKV_AffineMatrix GetMatrix(const CKV_BStringView& key) const;

    // Stores obj under key (null removes the key). The old value is released, unless it is
    // obj itself. When the entry cannot be stored, obj is released.
    void SetAt(const CKV_BStringView& key, CPDF_Object* obj);
    // Appends an entry without looking for the key (for readers of many keys); obj may be null.
    // False when it cannot be stored (obj is then released).
    bool AddValue(const CKV_BStringView& key, CPDF_Object* obj);
    // SetAt for a present key, AddValue for a missing one, after one scan of the entries (for
    // readers of keys that may repeat). obj is not null. False when it cannot be stored (obj is
    // then released).
    bool SetOrAddValue(const CKV_BStringView& key, CPDF_Object* obj);
    void RemoveAt(const CKV_BStringView& key);
    void ReplaceKey(const CKV_BStringView& oldKey, const CKV_BStringView& newKey);
    void SetAtInteger(const CKV_BStringView& key, int32_t value);
    void SetAtNumber(const CKV_BStringView& key, float value);
    void SetAtName(const CKV_BStringView& key, const CKV_BString& name);
    void SetAtString(const CKV_BStringView& key, const CKV_BString& text);
    void SetAtReference(const CKV_BStringView& key, CPDF_IndirectObjects* holder, uint32_t objnum);

private:
    CPDF_Dictionary();
    ~CPDF_Dictionary();
    friend class CPDF_Object;

    CKV_CompactStringMap m_Map;
};

class CPDF_Stream : public CPDF_Object {
public:
    // Over memory: the stream takes over data (allocated with Mem_AllocateArray).
    CPDF_Stream(uint8_t* data, uint32_t size, CPDF_Dictionary* dict);
    // Over the file: the data stays at an absolute offset of the file and is read on demand.
    CPDF_Stream(IKV_FileRead* file, CPDF_CryptoHandler* crypto, uint32_t offset, uint32_t size,
                CPDF_Dictionary* dict, int32_t gennum);

    CPDF_Dictionary* GetDict() const { return m_pDict; }
    uint32_t GetRawSize() const { return m_dwSize; }
    int32_t GetGenNum() const { return m_GenNum; }
    bool IsMemoryBased() const { return m_GenNum == -1; }
    const uint8_t* GetInMemoryData() const { return IsMemoryBased() ? m_pDataBuf : nullptr; }
    IKV_FileRead* GetFile() const { return IsMemoryBased() ? nullptr : m_pFile; }
    uint32_t GetFileOffset() const { return m_FileOffset; }
    CPDF_CryptoHandler* GetCryptoHandler() const { return m_pCryptoHandler; }

    // The data now lies in the file at offset (generation 0), under a new dictionary; the size
    // stays as it was.
    void InitFromFile(IKV_FileRead* file, CPDF_CryptoHandler* crypto, uint32_t offset, CPDF_Dictionary* dict);
    // Reads raw (undecoded, undecrypted) bytes [start, start + size) of the data; 0 when they
    // are not all there.
    int ReadRawData(uint32_t start, uint8_t* buffer, uint32_t size) const;

private:
    ~CPDF_Stream();
    void SetDict(CPDF_Dictionary* dict);
    void FreeData();
    friend class CPDF_Object;

    CPDF_Dictionary* m_pDict = nullptr;
    uint32_t m_dwSize = 0;
    int32_t m_GenNum = -1;
    union {
        uint8_t* m_pDataBuf;
        IKV_FileRead* m_pFile;
    };
    uint32_t m_FileOffset = 0;
    CPDF_CryptoHandler* m_pCryptoHandler = nullptr;
};

class CPDF_Null : public CPDF_Object {
public:
    static CPDF_Null* Create();

private:
    CPDF_Null() : CPDF_Object(PDFOBJ_NULL) {}
    ~CPDF_Null() = default;
    friend class CPDF_Object;
};

class CPDF_Reference : public CPDF_Object {
public:
    static CPDF_Reference* Create(CPDF_IndirectObjects* holder, uint32_t objnum);
    CPDF_IndirectObjects* GetObjList() const { return m_pObjList; }
    uint32_t GetRefObjNum() const { return m_RefObjNum; }

private:
    CPDF_Reference(CPDF_IndirectObjects* holder, uint32_t objnum)
        : CPDF_Object(PDFOBJ_REFERENCE), m_pObjList(holder), m_RefObjNum(objnum) {}
    ~CPDF_Reference() = default;
    friend class CPDF_Object;

    CPDF_IndirectObjects* m_pObjList;
    uint32_t m_RefObjNum;
};

#endif
