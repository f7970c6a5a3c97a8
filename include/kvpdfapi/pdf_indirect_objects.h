// A document's indirect objects, loaded on first use through the file parser.
#ifndef KVPDFAPI_PDF_INDIRECT_OBJECTS_H
#define KVPDFAPI_PDF_INDIRECT_OBJECTS_H

#include "kvpdfapi/pdf_objects.h"

// Flags of CPDF_ParseContext.
enum : uint32_t {
    // A dictionary followed by a stream body is returned at once, the body left unread.
    PDF_PARSE_DICT_ONLY = 2,
    // Set by the syntax parser when it stopped before a stream body under PDF_PARSE_DICT_ONLY.
    PDF_PARSE_STREAM_FOLLOWS = 4,
};

// What the syntax parser reports of the object it read. Positions are relative to the
// file's header offset.
struct CPDF_ParseContext {
    uint32_t m_Flags = 0;
    uint32_t m_DictStart = 0;
    uint32_t m_DictEnd = 0;
    uint32_t m_DataStart = 0;
    uint32_t m_DataEnd = 0;
};

// How a document and its indirect objects reach the file parser.
class IPDF_DocParser : public CKV_Object {
public:
    virtual uint32_t GetRootObjNum() = 0;
    virtual uint32_t GetInfoObjNum() = 0;
    // The object becomes the holder's, which may have it made in its arena.
    virtual CPDF_Object* ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                             CPDF_ParseContext* context) = 0;
    virtual uint32_t GetLastObjNum() = 0;
    virtual CPDF_Array* GetIDArray() = 0;
    virtual CPDF_Dictionary* GetEncryptDict() = 0;
    virtual uint32_t GetPermissions() = 0;
    virtual int IsOwner() = 0;
    virtual int IsFormStream(uint32_t objnum, int& bForm) = 0;
    virtual void DeleteIndirectObject(uint32_t objnum) = 0;
    virtual int ReloadStream(CPDF_Stream* stream) = 0;
    // How many objects the cross-reference data has in use: a bound on what the file holds.
    virtual uint32_t CountObjectsInUse() { return GetLastObjNum() + 1; }

protected:
    ~IPDF_DocParser() = default;
};

// Owns every object it holds. The lock is held across the lookup and the parse of a missing
// object, and is re-entrant: a parse that resolves further references comes back in.
class CPDF_IndirectObjects {
public:
    explicit CPDF_IndirectObjects(IPDF_DocParser* parser);
    ~CPDF_IndirectObjects();
    CPDF_IndirectObjects(const CPDF_IndirectObjects&) = delete;
    CPDF_IndirectObjects& operator=(const CPDF_IndirectObjects&) = delete;

    // The object, loaded through the parser when it is not held yet; null when it cannot be
    // loaded, and for a number whose parse is under way (a self-referring object).
    CPDF_Object* GetIndirectObject(uint32_t objnum, CPDF_ParseContext* context = nullptr);
    // Makes a direct object indirect under a new number; an indirect one keeps its number.
    // 0 when it cannot be stored (the object stays direct and the caller's).
    uint32_t AddIndirectObject(CPDF_Object* obj);
    // Asks the parser to re-read the header of every stream whose data lies in the file.
    void ReloadFileStreams();

    // Makes room for the numbers below count (the cross-reference size), so that lookups of
    // those numbers are direct.
    void Reserve(uint32_t count);

    // The object when it is held already, else null (nothing is loaded).
    CPDF_Object* GetHeldObject(uint32_t objnum);
    uint32_t GetLastObjNum() const { return m_LastObjNum; }
    void SetLastObjNum(uint32_t objnum) { m_LastObjNum = objnum; }
    IPDF_DocParser* GetParser() const { return m_pParser; }
    // The re-entrant lock held across the parse of a missing object; the document's caches
    // take it too.
    CKV_Lock* GetLock() { return &m_Lock; }
    // Where the parser makes the objects it loads for the holder, under the lock; they live
    // at most as long as the holder.
    CPDF_ObjectArena* GetArena() { return &m_Arena; }

    // Nested loads beyond this depth give null instead of exhausting the stack.
    static constexpr int kMaxNestedLoads = 64;

private:
    bool IsBeingParsed(uint32_t objnum) const;
    CPDF_Object* Parse(uint32_t objnum, CPDF_ParseContext* context);
    CPDF_Object* Find(uint32_t objnum) const;
    // Where the object of a number is kept; null when no room can be made.
    CPDF_Object** SlotOf(uint32_t objnum);
    template <typename Visit>
    void ForEach(Visit visit) const;

    CKV_Lock m_Lock;
    CPDF_ObjectArena m_Arena;
    // Numbers below the reserved count are held by index, any other in the map.
    CKV_TypedArray<CPDF_Object*> m_Table;
    CKV_PtrMap m_IndirectObjs;
    IPDF_DocParser* m_pParser;
    uint32_t m_LastObjNum;
    // The numbers whose parse is under way, innermost last.
    uint32_t m_Parsing[kMaxNestedLoads];
    int m_nParsing = 0;
};

#endif
