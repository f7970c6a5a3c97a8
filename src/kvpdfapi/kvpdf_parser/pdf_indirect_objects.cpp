#include "kvpdfapi/pdf_indirect_objects.h"

namespace {

void* MapKey(uint32_t objnum) { return reinterpret_cast<void*>(static_cast<uintptr_t>(objnum)); }

}  // namespace

CPDF_IndirectObjects::CPDF_IndirectObjects(IPDF_DocParser* parser)
    : m_IndirectObjs(10), m_pParser(parser), m_LastObjNum(parser ? parser->GetLastObjNum() : 0) {
    m_IndirectObjs.InitHashTable(1013, false);
}

CPDF_IndirectObjects::~CPDF_IndirectObjects() {
    // Objects are loaded in the order they are asked for, not by number: most are a cache miss.
    CPDF_Object::DestroyAll(m_Table.GetData(), m_Table.GetSize());
    m_Table.RemoveAll();
    ForEach([](CPDF_Object* obj) { obj->Destroy(); });
    m_IndirectObjs.RemoveAll();
}

template <typename Visit>
void CPDF_IndirectObjects::ForEach(Visit visit) const {
    CPDF_Object* const* table = m_Table.GetData();
    for (int i = 0; i < m_Table.GetSize(); ++i) {
        if (table[i]) {
            visit(table[i]);
        }
    }
    KV_POSITION pos = KV_MAP_START;
    while (pos) {
        void* key = nullptr;
        void* value = nullptr;
        m_IndirectObjs.GetNextAssoc(pos, key, value);
        if (value) {
            visit(static_cast<CPDF_Object*>(value));
        }
    }
}

CPDF_Object* CPDF_IndirectObjects::Find(uint32_t objnum) const {
    if (objnum < static_cast<uint32_t>(m_Table.GetSize()) && m_Table[static_cast<int>(objnum)]) {
        return m_Table[static_cast<int>(objnum)];
    }
    // Objects stored before their number had a place stay in the map.
    void* found = nullptr;
    return m_IndirectObjs.GetCount() && m_IndirectObjs.Lookup(MapKey(objnum), found) ? static_cast<CPDF_Object*>(found)
                                                                                     : nullptr;
}

CPDF_Object** CPDF_IndirectObjects::SlotOf(uint32_t objnum) {
    if (objnum < static_cast<uint32_t>(m_Table.GetSize())) {
        return m_Table.GetDataPtr(static_cast<int>(objnum));
    }
    return reinterpret_cast<CPDF_Object**>(m_IndirectObjs.GetValueSlot(MapKey(objnum)));
}

void CPDF_IndirectObjects::Reserve(uint32_t count) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    // The places added by SetSize come out null.
    if (count <= static_cast<uint32_t>(INT32_MAX) && static_cast<int>(count) > m_Table.GetSize()) {
        m_Table.SetSize(static_cast<int>(count), -1);
    }
}

bool CPDF_IndirectObjects::IsBeingParsed(uint32_t objnum) const {
    for (int i = 0; i < m_nParsing; ++i) {
        if (m_Parsing[i] == objnum) {
            return true;
        }
    }
    return false;
}

CPDF_Object* CPDF_IndirectObjects::Parse(uint32_t objnum, CPDF_ParseContext* context) {
    CPDF_Object* obj = m_pParser->ParseIndirectObject(this, objnum, context);
    // A stream read as its dictionary alone must not stay behind as a bare dictionary: it is
    // read again whole, so that the holder keeps the stream.
    if (obj && context && (context->m_Flags & PDF_PARSE_STREAM_FOLLOWS)) {
        obj->Destroy();
        obj = m_pParser->ParseIndirectObject(this, objnum, nullptr);
    }
    return obj;
}

CPDF_Object* CPDF_IndirectObjects::GetIndirectObject(uint32_t objnum, CPDF_ParseContext* context) {
    // Object number 0 names no object: a stored object with number 0 would pass for a direct one.
    if (objnum == 0) {
        return nullptr;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    if (CPDF_Object* found = Find(objnum)) {
        return found;
    }
    if (!m_pParser || IsBeingParsed(objnum) || m_nParsing == kMaxNestedLoads) {
        return nullptr;
    }
    m_Parsing[m_nParsing++] = objnum;
    CPDF_Object* obj = Parse(objnum, context);
    --m_nParsing;
    if (!obj) {
        return nullptr;
    }
    // A nested load may have stored the number meanwhile: the holder keeps one object.
    if (CPDF_Object* found = Find(objnum)) {
        obj->Destroy();
        return found;
    }
    CPDF_Object** slot = SlotOf(objnum);
    if (!slot) {
        obj->Destroy();
        return nullptr;
    }
    obj->m_ObjNum = objnum;
    obj->m_bModified = 0;
    *slot = obj;
    if (objnum > m_LastObjNum) {
        m_LastObjNum = objnum;
    }
    return obj;
}

CPDF_Object* CPDF_IndirectObjects::GetHeldObject(uint32_t objnum) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    return Find(objnum);
}

uint32_t CPDF_IndirectObjects::AddIndirectObject(CPDF_Object* obj) {
    if (obj->m_ObjNum) {
        return obj->m_ObjNum;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    uint32_t objnum = m_LastObjNum + 1;
    if (objnum == 0 || Find(objnum)) {
        return 0;
    }
    CPDF_Object** slot = SlotOf(objnum);
    if (!slot) {
        return 0;
    }
    *slot = obj;
    m_LastObjNum = objnum;
    obj->m_ObjNum = objnum;
    obj->m_bModified = 1;
    return objnum;
}

void CPDF_IndirectObjects::ReloadFileStreams() {
    if (!m_pParser) {
        return;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    ForEach([this](CPDF_Object* obj) {
        if (obj->GetType() == PDFOBJ_STREAM && static_cast<CPDF_Stream*>(obj)->GetGenNum() != -1) {
            m_pParser->ReloadStream(static_cast<CPDF_Stream*>(obj));
        }
    });
}
