#include "kvpdfapi/pdf_objects.h"

#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_indirect_objects.h"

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
    if (obj && obj->GetType() == PDFOBJ_REFERENCE) {
        return obj->GetDirect();
    }
    return obj;
}

// Indirect objects already being copied by a direct Clone, innermost last.
struct CloneTrail {
    static constexpr int kMaxDepth = 64;
    uint32_t objnums[kMaxDepth];
    int count = 0;

    bool Contains(uint32_t objnum) const {
        for (int i = 0; i < count; ++i) {
            if (objnums[i] == objnum) {
                return true;
            }
        }
        return false;
    }
};

CPDF_Object* CloneObject(const CPDF_Object* obj, bool bDirect, CloneTrail& trail);

CPDF_Object* CloneStream(const CPDF_Stream* stream, bool bDirect, CloneTrail& trail) {
    CPDF_Dictionary* dict = nullptr;
    if (stream->GetDict()) {
        CPDF_Object* copy = CloneObject(stream->GetDict(), bDirect, trail);
        if (!copy) {
            return nullptr;
        }
        dict = static_cast<CPDF_Dictionary*>(copy);
    }
    uint32_t size = stream->GetRawSize();
    uint8_t* data = nullptr;
    if (size) {
        data = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(size), 1, 0));
        if (!data) {
            if (dict) {
                dict->Destroy();
            }
            return nullptr;
        }
        // A body that cannot be read whole is copied as zeros, never as uninitialised bytes.
        if (!stream->ReadRawData(0, data, size)) {
            std::memset(data, 0, size);
        }
    }
    CPDF_CryptoHandler* crypto = stream->GetCryptoHandler();
    if (crypto && size) {
        CKV_DataBuf plain;
        plain.EstimateSize(static_cast<int>(crypto->DecryptGetSize(size)), 0);
        void* context = crypto->DecryptStart(stream->GetObjNum(), static_cast<uint32_t>(stream->GetGenNum()));
        crypto->DecryptStream(context, data, size, plain);
        crypto->DecryptFinish(context, plain);
        Mem_Free(data, 0);
        size = static_cast<uint32_t>(plain.GetSize());
        data = plain.DetachBuffer();
    }
    CPDF_Stream* copy = new CPDF_Stream(data, size, dict);
    if (!copy) {
        Mem_Free(data, 0);
        if (dict) {
            dict->Destroy();
        }
    }
    return copy;
}

CPDF_Object* CloneObject(const CPDF_Object* obj, bool bDirect, CloneTrail& trail) {
    if (!obj) {
        return nullptr;
    }
    switch (obj->GetType()) {
        case PDFOBJ_BOOLEAN:
            return CPDF_Boolean::Create(static_cast<const CPDF_Boolean*>(obj)->GetValue());
        case PDFOBJ_NUMBER: {
            auto* number = static_cast<const CPDF_Number*>(obj);
            return number->IsInteger() ? new CPDF_Number(number->GetIntegerValue())
                                       : new CPDF_Number(number->GetFloatValue());
        }
        case PDFOBJ_STRING: {
            auto* string = static_cast<const CPDF_String*>(obj);
            return CPDF_String::Create(string->GetContent(), string->IsHex());
        }
        case PDFOBJ_NAME:
            return CPDF_Name::Create(static_cast<const CPDF_Name*>(obj)->GetName());
        case PDFOBJ_NULL:
            return CPDF_Null::Create();
        case PDFOBJ_ARRAY: {
            auto* array = static_cast<const CPDF_Array*>(obj);
            CPDF_Array* copy = CPDF_Array::Create();
            if (!copy) {
                return nullptr;
            }
            for (int i = 0; i < array->GetCount(); ++i) {
                CPDF_Object* element = array->GetAt(i);
                CPDF_Object* elementCopy = CloneObject(element, bDirect, trail);
                if ((element && !elementCopy) || !copy->Add(elementCopy)) {
                    copy->Destroy();
                    return nullptr;
                }
            }
            return copy;
        }
        case PDFOBJ_DICTIONARY: {
            auto* dict = static_cast<const CPDF_Dictionary*>(obj);
            CPDF_Dictionary* copy = CPDF_Dictionary::Create();
            if (!copy) {
                return nullptr;
            }
            int pos = dict->GetStartPosition();
            while (pos) {
                CKV_BString key;
                CPDF_Object* value = dict->GetNextElement(pos, key);
                CPDF_Object* valueCopy = CloneObject(value, bDirect, trail);
                if (value && !valueCopy) {
                    copy->Destroy();
                    return nullptr;
                }
                if (valueCopy) {
                    copy->AddValue(key.AsView(), valueCopy);
                }
            }
            return copy;
        }
        case PDFOBJ_STREAM:
            return CloneStream(static_cast<const CPDF_Stream*>(obj), bDirect, trail);
        case PDFOBJ_REFERENCE: {
            auto* ref = static_cast<const CPDF_Reference*>(obj);
            if (!bDirect) {
                return CPDF_Reference::Create(ref->GetObjList(), ref->GetRefObjNum());
            }
            // A reference back to an object already being copied (Parent and Kids, say) or a
            // chain too deep to follow is copied as null.
            uint32_t objnum = ref->GetRefObjNum();
            if (trail.Contains(objnum) || trail.count == CloneTrail::kMaxDepth) {
                return CPDF_Null::Create();
            }
            CPDF_Object* target = ref->GetDirect();
            if (!target) {
                return nullptr;
            }
            trail.objnums[trail.count++] = objnum;
            CPDF_Object* copy = CloneObject(target, true, trail);
            --trail.count;
            return copy;
        }
        default:
            return nullptr;
    }
}

}  // namespace

// ---- CPDF_Object: life and modification ----

void CPDF_Object::Destroy() {
    switch (m_Type) {
        case PDFOBJ_BOOLEAN:
            delete static_cast<CPDF_Boolean*>(this);
            break;
        case PDFOBJ_NUMBER:
            delete static_cast<CPDF_Number*>(this);
            break;
        case PDFOBJ_STRING:
            delete static_cast<CPDF_String*>(this);
            break;
        case PDFOBJ_NAME:
            delete static_cast<CPDF_Name*>(this);
            break;
        case PDFOBJ_ARRAY:
            delete static_cast<CPDF_Array*>(this);
            break;
        case PDFOBJ_DICTIONARY:
            delete static_cast<CPDF_Dictionary*>(this);
            break;
        case PDFOBJ_STREAM:
            delete static_cast<CPDF_Stream*>(this);
            break;
        case PDFOBJ_NULL:
            delete static_cast<CPDF_Null*>(this);
            break;
        case PDFOBJ_REFERENCE:
            delete static_cast<CPDF_Reference*>(this);
            break;
        default:
            KV_ASSERT(!"unknown PDF object kind");
    }
}

void CPDF_Object::Release() {
    if (m_ObjNum == 0) {
        Destroy();
    }
}

void CPDF_Object::SetModified() {
    CPDF_Object* top = this;
    while (top->m_pParent) {
        top = top->m_pParent;
    }
    top->m_bModified = 1;
}

CPDF_Object* CPDF_Object::Clone(bool bDirect) const {
    CloneTrail trail;
    if (m_ObjNum) {
        trail.objnums[trail.count++] = m_ObjNum;
    }
    return CloneObject(this, bDirect, trail);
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

float CPDF_Object::NumberOf(const CPDF_Object* obj) {
    obj = FollowReferences(obj);
    if (!obj || obj->m_Type != PDFOBJ_NUMBER) {
        return 0;
    }
    auto* number = static_cast<const CPDF_Number*>(obj);
    return number->IsInteger() ? static_cast<float>(number->GetIntegerValue()) : number->GetFloatValue();
}

int32_t CPDF_Object::IntegerOf(const CPDF_Object* obj) {
    for (int depth = 0; obj && obj->m_Type == PDFOBJ_REFERENCE; ++depth) {
        auto* ref = static_cast<const CPDF_Reference*>(obj);
        if (depth == PDF_MAX_REFERENCE_DEPTH || !ref->GetObjList()) {
            return 0;
        }
        // The target is loaded without its stream body: an integer is all that is wanted.
        CPDF_ParseContext context;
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
            // Truncation toward zero, saturated where the float is outside the int32 range.
            float value = number->GetFloatValue();
            if (!(value > -2147483904.0f)) {
                return value != value ? 0 : INT32_MIN;
            }
            if (value >= 2147483648.0f) {
                return INT32_MAX;
            }
            return static_cast<int32_t>(value);
        }
        default:
            return 0;
    }
}

CPDF_Dictionary* CPDF_Object::DictOf(const CPDF_Object* obj) {
    obj = FollowReferences(obj);
    if (!obj) {
        return nullptr;
    }
    if (obj->m_Type == PDFOBJ_DICTIONARY) {
        return const_cast<CPDF_Dictionary*>(static_cast<const CPDF_Dictionary*>(obj));
    }
    if (obj->m_Type == PDFOBJ_STREAM) {
        return static_cast<const CPDF_Stream*>(obj)->GetDict();
    }
    return nullptr;
}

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

CPDF_Array* CPDF_Object::AsArray() const {
    return m_Type == PDFOBJ_ARRAY ? const_cast<CPDF_Array*>(static_cast<const CPDF_Array*>(this)) : nullptr;
}

// ---- Simple kinds ----

CPDF_Boolean* CPDF_Boolean::Create(int value) { return new CPDF_Boolean(value); }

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

CPDF_Array::CPDF_Array() : CPDF_Object(PDFOBJ_ARRAY) { m_Objects.SetSize(0, 8); }

CPDF_Array::~CPDF_Array() {
    for (int i = 0; i < m_Objects.GetSize(); ++i) {
        if (auto* obj = static_cast<CPDF_Object*>(m_Objects.GetAt(i))) {
            obj->Release();
        }
    }
}

CPDF_Array* CPDF_Array::Create() { return new CPDF_Array(); }

CPDF_Object* CPDF_Array::GetAt(int index) const {
    if (index < 0 || index >= m_Objects.GetSize()) {
        return nullptr;
    }
    return static_cast<CPDF_Object*>(m_Objects.GetAt(index));
}

CPDF_Object* CPDF_Array::GetElementValue(int index) const { return ResolveOnce(GetAt(index)); }
CKV_BString CPDF_Array::GetString(int index) const { return StringOf(GetAt(index)); }
int32_t CPDF_Array::GetInteger(int index) const { return IntegerOf(GetAt(index)); }
float CPDF_Array::GetNumber(int index) const { return NumberOf(GetAt(index)); }

CPDF_Dictionary* CPDF_Array::GetDict(int index) const {
    CPDF_Object* obj = GetElementValue(index);
    if (!obj) {
        return nullptr;
    }
    if (obj->m_Type == PDFOBJ_DICTIONARY) {
        return static_cast<CPDF_Dictionary*>(obj);
    }
    return obj->m_Type == PDFOBJ_STREAM ? static_cast<CPDF_Stream*>(obj)->GetDict() : nullptr;
}

CPDF_Stream* CPDF_Array::GetStream(int index) const {
    CPDF_Object* obj = GetElementValue(index);
    return obj && obj->m_Type == PDFOBJ_STREAM ? static_cast<CPDF_Stream*>(obj) : nullptr;
}

CPDF_Array* CPDF_Array::GetArray(int index) const {
    CPDF_Object* obj = GetElementValue(index);
    return obj ? obj->AsArray() : nullptr;
}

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

bool CPDF_Array::Add(CPDF_Object* obj) {
    if (!m_Objects.Add(obj)) {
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
    if (index < 0 || index >= m_Objects.GetSize()) {
        return;
    }
    auto* old = static_cast<CPDF_Object*>(m_Objects.GetAt(index));
    if (old == obj) {
        return;
    }
    if (old) {
        old->Release();
    }
    m_Objects.GetAt(index) = obj;
    SetModified();
}

void CPDF_Array::RemoveAt(int index) {
    if (index < 0 || index >= m_Objects.GetSize()) {
        return;
    }
    if (auto* old = static_cast<CPDF_Object*>(m_Objects.GetAt(index))) {
        old->Release();
    }
    m_Objects.RemoveAt(index, 1);
    SetModified();
}

// ---- CPDF_Dictionary ----

CPDF_Dictionary::CPDF_Dictionary() : CPDF_Object(PDFOBJ_DICTIONARY) {}

CPDF_Dictionary::~CPDF_Dictionary() {
    int pos = m_Map.GetStartPosition();
    while (pos) {
        if (auto* value = static_cast<CPDF_Object*>(m_Map.GetNextValue(pos))) {
            value->Release();
        }
    }
}

CPDF_Dictionary* CPDF_Dictionary::Create() { return new CPDF_Dictionary(); }

int CPDF_Dictionary::GetStartPosition() const { return m_Map.GetStartPosition(); }

CPDF_Object* CPDF_Dictionary::GetNextElement(int& pos, CKV_BString& key) const {
    if (!pos) {
        return nullptr;
    }
    void* value = nullptr;
    m_Map.GetNextAssoc(pos, key, value);
    return static_cast<CPDF_Object*>(value);
}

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

int CPDF_Dictionary::KeyExist(const CKV_BStringView& key) const {
    void* value = nullptr;
    return m_Map.Lookup(key, value) ? 1 : 0;
}

CKV_BString CPDF_Dictionary::GetString(const CKV_BStringView& key) const { return StringOf(GetElement(key)); }
int32_t CPDF_Dictionary::GetInteger(const CKV_BStringView& key) const { return IntegerOf(GetElement(key)); }

int32_t CPDF_Dictionary::GetIntegerOr(const CKV_BStringView& key, int32_t fallback) const {
    void* value = nullptr;
    if (!m_Map.Lookup(key, value)) {
        return fallback;
    }
    return IntegerOf(static_cast<CPDF_Object*>(value));
}

float CPDF_Dictionary::GetNumber(const CKV_BStringView& key) const { return NumberOf(GetElement(key)); }

int32_t CPDF_Dictionary::GetBooleanOr(const CKV_BStringView& key, int32_t fallback) const {
    CPDF_Object* obj = GetElement(key);
    return obj && obj->m_Type == PDFOBJ_BOOLEAN ? static_cast<CPDF_Boolean*>(obj)->GetValue() : fallback;
}

CPDF_Dictionary* CPDF_Dictionary::GetDict(const CKV_BStringView& key) const {
    CPDF_Object* obj = GetElementValue(key);
    if (!obj) {
        return nullptr;
    }
    if (obj->m_Type == PDFOBJ_DICTIONARY) {
        return static_cast<CPDF_Dictionary*>(obj);
    }
    return obj->m_Type == PDFOBJ_STREAM ? static_cast<CPDF_Stream*>(obj)->GetDict() : nullptr;
}

CPDF_Array* CPDF_Dictionary::GetArray(const CKV_BStringView& key) const {
    CPDF_Object* obj = GetElementValue(key);
    return obj ? obj->AsArray() : nullptr;
}

CPDF_Stream* CPDF_Dictionary::GetStream(const CKV_BStringView& key) const {
    CPDF_Object* obj = GetElementValue(key);
    return obj && obj->m_Type == PDFOBJ_STREAM ? static_cast<CPDF_Stream*>(obj) : nullptr;
}

CKV_RealRect CPDF_Dictionary::GetRect(const CKV_BStringView& key) const {
    CPDF_Array* array = GetArray(key);
    return array ? array->GetRect() : CKV_RealRect();
}

CKV_AffineMatrix CPDF_Dictionary::GetMatrix(const CKV_BStringView& key) const {
    CPDF_Array* array = GetArray(key);
    return array ? array->GetMatrix() : CKV_AffineMatrix();
}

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

void CPDF_Dictionary::AddValue(const CKV_BStringView& key, CPDF_Object* obj) {
    if (!obj) {
        return;
    }
    if (!m_Map.AddValue(key, obj)) {
        obj->Release();
        return;
    }
    obj->m_pParent = this;
    SetModified();
}

void CPDF_Dictionary::RemoveAt(const CKV_BStringView& key) {
    void* old = nullptr;
    if (!m_Map.Lookup(key, old)) {
        return;
    }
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
    if (CKV_BString(oldKey) == newKey) {
        return;
    }
    void* displaced = nullptr;
    if (m_Map.Lookup(newKey, displaced) && displaced) {
        static_cast<CPDF_Object*>(displaced)->Release();
    }
    m_Map.RemoveKey(oldKey);
    if (!m_Map.SetAt(newKey, value)) {
        m_Map.RemoveKey(newKey);
        if (value) {
            static_cast<CPDF_Object*>(value)->Release();
        }
    }
    SetModified();
}

void CPDF_Dictionary::SetAtInteger(const CKV_BStringView& key, int32_t value) {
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
    SetDict(dict);
}

CPDF_Stream::CPDF_Stream(IKV_FileRead* file, CPDF_CryptoHandler* crypto, uint32_t offset, uint32_t size,
                         CPDF_Dictionary* dict, int32_t gennum)
    : CPDF_Object(PDFOBJ_STREAM),
      m_dwSize(size),
      m_GenNum(gennum),
      m_pFile(file),
      m_FileOffset(offset),
      m_pCryptoHandler(crypto) {
    SetDict(dict);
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
    FreeData();
    m_GenNum = 0;
    m_pFile = file;
    m_FileOffset = offset;
    m_pCryptoHandler = crypto;
    if (m_pDict && m_pDict != dict) {
        m_pDict->Release();
    }
    SetDict(dict);
}

int CPDF_Stream::ReadRawData(uint32_t start, uint8_t* buffer, uint32_t size) const {
    if (static_cast<uint64_t>(start) + size > m_dwSize) {
        return 0;
    }
    if (!IsMemoryBased()) {
        uint64_t offset = static_cast<uint64_t>(m_FileOffset) + start;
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
