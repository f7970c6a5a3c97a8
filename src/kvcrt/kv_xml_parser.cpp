// The XML reader: builds an element tree from UTF-8 text pulled block by block.
//
// Elements are read without recursion: the element whose content is being read is the
// innermost open one, and its parent is the next one out. Elements deeper than the nesting
// limit are read but not kept, so that the stack of open elements stays bounded.
#include "kvcrt/kv_stream.h"
#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_xml.h"

#include <cstring>

namespace {

enum : uint8_t {
    kWhitespace = 1,
    kNameStart = 2,
    kNameChar = 4,
    kDigit = 8,
    kHexDigit = 16,
};

constexpr uint8_t ClassOf(int b) {
    uint8_t c = 0;
    if (b <= 0x20 || b == 0xFE || b == 0xFF) {
        c |= kWhitespace;
    }
    bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    bool high = b >= 0x80 && b <= 0xFD;
    bool digit = b >= '0' && b <= '9';
    if (letter || high || b == '_' || b == ':') {
        c |= kNameStart;
    }
    if (letter || high || digit || b == '-' || b == '.' || b == '_') {
        c |= kNameChar;
    }
    if (digit) {
        c |= kDigit | kHexDigit;
    }
    if ((b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) {
        c |= kHexDigit;
    }
    return c;
}

struct CharClassTable {
    uint8_t entries[256];
    constexpr CharClassTable() : entries() {
        for (int b = 0; b < 256; ++b) {
            entries[b] = ClassOf(b);
        }
    }
};

constexpr CharClassTable g_charClasses;

bool HasClass(uint8_t b, uint8_t cls) {
    return (g_charClasses.entries[b] & cls) != 0;
}

uint32_t HexValue(uint8_t b) {
    if (b <= '9') {
        return b - '0';
    }
    return (b | 0x20) - 'a' + 10;
}

// Character data: bytes decoded as UTF-8 and references appended as code points. A
// reference drops an unfinished UTF-8 sequence before it.
class CXML_TextReader {
public:
    void InputByte(uint8_t byte) { m_Tail.InputByte(byte); }
    void AppendReference(uint32_t codePoint) {
        m_Head.AppendWideString(m_Tail.GetResult());
        m_Tail.Clear();
        m_Tail.AppendCodePoint(codePoint);
    }
    CKV_WString GetResult() const {
        if (m_Head.GetSize() == 0) {
            return m_Tail.GetResult();
        }
        CKV_WString text = m_Head.GetResult();
        text += m_Tail.GetResult();
        return text;
    }
    void Clear() {
        m_Head.Clear();
        m_Tail.Clear();
    }

private:
    CKV_WideTextBuilder m_Head;  // the text before the last reference
    CKV_UTF8Reader m_Tail;       // the text from the last reference on
};

// Finds the attributes of one element in constant time, for elements with many of them. As
// in CXML_ElementNode, an empty prefix finds the first attribute of the name, and any other
// prefix the first one of that prefix and name: so there is one table by name and one by
// prefix and name, each keeping the first attribute of its key.
class CXML_AttrIndex {
public:
    CXML_AttrIndex() = default;
    ~CXML_AttrIndex() { Clear(); }
    CXML_AttrIndex(const CXML_AttrIndex&) = delete;
    CXML_AttrIndex& operator=(const CXML_AttrIndex&) = delete;

    void Clear() {
        Mem_Free(m_pSlots, 0);
        m_pSlots = nullptr;
        m_nSlots = 0;
        m_nIndexed = 0;
    }
    // found: the index of the matching attribute, or -1. False when memory ran out.
    bool Find(const CKV_TypedArray<CXML_Attribute>& attrs, const CKV_BStringView& prefix,
              const CKV_BStringView& name, int& found);

private:
    static uint32_t Hash(uint32_t hash, const CKV_BStringView& bytes) {
        for (int i = 0; i < bytes.GetLength(); ++i) {
            hash = (hash ^ bytes.GetPtr()[i]) * 16777619u;
        }
        return hash;
    }
    static uint32_t HashName(const CKV_BStringView& name) { return Hash(2166136261u, name); }
    static uint32_t HashQualified(const CKV_BStringView& prefix, const CKV_BStringView& name) {
        return Hash(Hash(2166136261u, prefix) * 31 + ':', name);
    }
    // Slot of the first attribute with the key in table, or of the empty slot where it goes.
    int* Probe(const CKV_TypedArray<CXML_Attribute>& attrs, int* table, uint32_t hash,
               const CKV_BStringView* prefix, const CKV_BStringView& name) const;
    void Insert(const CKV_TypedArray<CXML_Attribute>& attrs, int index);

    int* m_pSlots = nullptr;  // by name, then by prefix and name: attribute index + 1, 0 = empty
    int m_nSlots = 0;         // slots per table, a power of two
    int m_nIndexed = 0;       // attributes entered so far
};

int* CXML_AttrIndex::Probe(const CKV_TypedArray<CXML_Attribute>& attrs, int* table, uint32_t hash,
                           const CKV_BStringView* prefix, const CKV_BStringView& name) const {
    for (uint32_t slot = hash;; ++slot) {
        int* entry = &table[slot & (m_nSlots - 1)];
        if (*entry == 0) {
            return entry;
        }
        const CXML_Attribute& attr = attrs[*entry - 1];
        if (attr.m_Name == name && (!prefix || attr.m_Prefix == *prefix)) {
            return entry;
        }
    }
}

void CXML_AttrIndex::Insert(const CKV_TypedArray<CXML_Attribute>& attrs, int index) {
    const CXML_Attribute& attr = attrs[index];
    int* byName = Probe(attrs, m_pSlots, HashName(attr.m_Name.AsView()), nullptr, attr.m_Name.AsView());
    if (*byName == 0) {
        *byName = index + 1;
    }
    const CKV_BStringView prefix = attr.m_Prefix.AsView();
    int* byQualified = Probe(attrs, m_pSlots + m_nSlots, HashQualified(prefix, attr.m_Name.AsView()), &prefix,
                             attr.m_Name.AsView());
    if (*byQualified == 0) {
        *byQualified = index + 1;
    }
}

bool CXML_AttrIndex::Find(const CKV_TypedArray<CXML_Attribute>& attrs, const CKV_BStringView& prefix,
                          const CKV_BStringView& name, int& found) {
    const int count = attrs.GetSize();
    if (count * 2 >= m_nSlots) {
        // Rebuilt at a quarter full at most, so that probes stay short.
        int slots = 64;
        while (slots < count * 4) {
            slots *= 2;
        }
        Clear();
        m_pSlots = Mem_AllocateTyped<int>(2 * slots, KV_ALLOC_MAY_FAIL);
        if (!m_pSlots) {
            return false;
        }
        std::memset(m_pSlots, 0, sizeof(int) * 2 * static_cast<size_t>(slots));
        m_nSlots = slots;
    }
    for (; m_nIndexed < count; ++m_nIndexed) {
        Insert(attrs, m_nIndexed);
    }
    int* entry = prefix.IsEmpty() ? Probe(attrs, m_pSlots, HashName(name), nullptr, name)
                                  : Probe(attrs, m_pSlots + m_nSlots, HashQualified(prefix, name), &prefix, name);
    found = *entry - 1;
    return true;
}

}  // namespace

class CXML_Reader {
public:
    CXML_Reader(IKV_BufferRead* stream, bool ownsStream, bool keepWhitespace)
        : m_pStream(stream), m_bOwnsStream(ownsStream), m_bKeepWhitespace(keepWhitespace) {}
    ~CXML_Reader() {
        if (m_bOwnsStream) {
            m_pStream->Release();
        }
    }

    CXML_Reader(const CXML_Reader&) = delete;
    CXML_Reader& operator=(const CXML_Reader&) = delete;

    // Fetches the first block; false when the stream has none.
    bool Start() { return NextBlock(true); }
    CXML_ElementNode* ParseDocument();
    uint32_t GetPosition() const { return m_dwBlockOffset + m_dwIndex; }

private:
    // How a start tag ended: dropped as malformed, complete without content, or open.
    enum class StartTag { Malformed, Complete, Open };

    // Byte access, continuing across block boundaries. HaveByte is false at the end of input.
    bool NextBlock(bool restart);
    bool HaveByte();
    uint8_t PeekByte() const { return m_pBlock[m_dwIndex]; }
    uint8_t TakeByte() { return m_pBlock[m_dwIndex++]; }
    bool TakeIf(uint8_t b);
    void SkipWhitespace();
    // Leaves the reader just after the next occurrence of terminator, or at the end of input.
    void SkipTo(const char* terminator);

    void ReadName(CKV_BString& prefix, CKV_BString& name);
    // False when no element name can follow: end of input, an end tag or an empty name.
    bool ReadTagName(bool opened, CKV_BString& prefix, CKV_BString& name);
    StartTag ParseStartTag(CXML_ElementNode* parent, bool opened, CXML_ElementNode*& element);
    void ReadAttributes(CXML_ElementNode* element);
    void SetAttr(CXML_ElementNode* element, const CKV_BString& prefix, const CKV_BString& name,
                 const CKV_WString& value);
    void ReadAttrValue(CKV_WString& value);
    uint32_t ReadCharRef();
    // Ends the text gathered so far: a text child of element, or discarded when element is null.
    void FlushText(CXML_ElementNode* element);
    void ReadContent(CXML_ElementNode* root);

    IKV_BufferRead* m_pStream;
    bool m_bOwnsStream;
    bool m_bKeepWhitespace;
    const uint8_t* m_pBlock = nullptr;
    uint32_t m_dwBlockSize = 0;
    uint32_t m_dwBlockOffset = 0;
    uint32_t m_dwIndex = 0;
    CXML_TextReader m_Text;
    CKV_DataBuf m_NameBuf;
    CXML_AttrIndex m_AttrIndex;
};

bool CXML_Reader::NextBlock(bool restart) {
    if (!m_pStream->ReadNextBlock(restart)) {
        return false;
    }
    m_pBlock = m_pStream->GetBlockBuffer();
    m_dwBlockSize = m_pStream->GetBlockSize();
    m_dwBlockOffset = m_pStream->GetBlockOffset();
    m_dwIndex = 0;
    return true;
}

bool CXML_Reader::HaveByte() {
    while (m_dwIndex >= m_dwBlockSize) {
        if (m_pStream->IsEOF() || !NextBlock(false)) {
            return false;
        }
    }
    return true;
}

bool CXML_Reader::TakeIf(uint8_t b) {
    if (HaveByte() && PeekByte() == b) {
        m_dwIndex++;
        return true;
    }
    return false;
}

void CXML_Reader::SkipWhitespace() {
    while (HaveByte() && HasClass(PeekByte(), kWhitespace)) {
        m_dwIndex++;
    }
}

void CXML_Reader::SkipTo(const char* terminator) {
    // Compares the last bytes read with the terminator (at most three bytes long).
    const size_t length = std::strlen(terminator);
    char window[4] = {};
    size_t seen = 0;
    while (HaveByte()) {
        std::memmove(window, window + 1, 2);
        window[2] = static_cast<char>(TakeByte());
        if (++seen >= length && std::memcmp(window + 3 - length, terminator, length) == 0) {
            return;
        }
    }
}

void CXML_Reader::ReadName(CKV_BString& prefix, CKV_BString& name) {
    prefix.Empty();
    m_NameBuf.Clear();
    while (HaveByte()) {
        uint8_t b = PeekByte();
        if (b == ':') {
            m_dwIndex++;
            prefix = m_NameBuf.ToByteString();
            m_NameBuf.Clear();
            continue;
        }
        // Take the run of name characters that lies in this block at once.
        uint32_t end = m_dwIndex;
        while (end < m_dwBlockSize && HasClass(m_pBlock[end], kNameChar)) {
            end++;
        }
        if (end == m_dwIndex) {
            break;
        }
        m_NameBuf.AppendBlock(m_pBlock + m_dwIndex, static_cast<int>(end - m_dwIndex));
        m_dwIndex = end;
    }
    name = m_NameBuf.ToByteString();
}

bool CXML_Reader::ReadTagName(bool opened, CKV_BString& prefix, CKV_BString& name) {
    while (true) {
        if (!opened) {
            SkipTo("<");
        }
        opened = false;
        if (!HaveByte()) {
            return false;
        }
        uint8_t b = PeekByte();
        if (b == '?') {
            m_dwIndex++;
            SkipTo("?>");
            continue;
        }
        if (b == '!') {
            m_dwIndex++;
            SkipTo("-->");
            continue;
        }
        if (b == '/') {
            // An end tag where an element should start: there is none.
            m_dwIndex++;
            return false;
        }
        ReadName(prefix, name);
        return !name.IsEmpty();
    }
}

CXML_Reader::StartTag CXML_Reader::ParseStartTag(CXML_ElementNode* parent, bool opened,
                                                 CXML_ElementNode*& element) {
    element = nullptr;
    CKV_BString prefix;
    CKV_BString tag;
    if (!HaveByte() || !ReadTagName(opened, prefix, tag)) {
        return StartTag::Malformed;
    }
    element = new CXML_ElementNode(prefix.AsView(), tag.AsView());
    if (!element) {
        return StartTag::Malformed;
    }
    element->m_pParent = parent;
    ReadAttributes(element);
    SkipWhitespace();
    if (!HaveByte()) {
        return StartTag::Complete;
    }
    switch (TakeByte()) {
        case '/':
            if (HaveByte()) {
                m_dwIndex++;  // the '>' of an empty-element tag
            }
            return StartTag::Complete;
        case '>':
            SkipWhitespace();
            return HaveByte() ? StartTag::Open : StartTag::Complete;
        default:
            delete element;
            element = nullptr;
            return StartTag::Malformed;
    }
}

void CXML_Reader::ReadAttributes(CXML_ElementNode* element) {
    m_AttrIndex.Clear();
    CKV_BString prefix;
    CKV_BString name;
    CKV_WString value;
    while (true) {
        SkipWhitespace();
        if (!HaveByte() || !HasClass(PeekByte(), kNameStart)) {
            return;
        }
        ReadName(prefix, name);
        SkipWhitespace();
        if (!TakeIf('=')) {
            return;
        }
        SkipWhitespace();
        if (!HaveByte()) {
            return;
        }
        ReadAttrValue(value);
        // Dropped: an attribute without local name, and one whose leading ':' hid a digit,
        // '-' or '.' behind it (written back, it could not be read again).
        const CKV_BString& first = prefix.IsEmpty() ? name : prefix;
        if (!name.IsEmpty() && HasClass(static_cast<uint8_t>(first.CStr()[0]), kNameStart)) {
            SetAttr(element, prefix, name, value);
        }
    }
}

void CXML_Reader::SetAttr(CXML_ElementNode* element, const CKV_BString& prefix, const CKV_BString& name,
                          const CKV_WString& value) {
    // A few attributes are searched in order; beyond that the index takes over.
    constexpr int kIndexedFrom = 16;
    int found = -1;
    if (element->CountAttrs() < kIndexedFrom ||
        !m_AttrIndex.Find(*element->m_pAttrList, prefix.AsView(), name.AsView(), found)) {
        element->SetAttr(prefix.AsView(), name.AsView(), value);
    } else if (found >= 0) {
        (*element->m_pAttrList)[found].m_Value = value;
    } else {
        element->AppendAttr(prefix.AsView(), name.AsView(), value);
    }
}

void CXML_Reader::ReadAttrValue(CKV_WString& value) {
    value.Empty();
    uint8_t quote = PeekByte();
    if (quote != '"' && quote != '\'') {
        return;
    }
    m_dwIndex++;
    CXML_TextReader text;
    while (HaveByte()) {
        uint8_t b = TakeByte();
        if (b == quote) {
            break;
        }
        if (b == '&') {
            text.AppendReference(ReadCharRef());
        } else {
            text.InputByte(b);
        }
    }
    value = text.GetResult();
}

uint32_t CXML_Reader::ReadCharRef() {
    uint32_t value = 0;
    if (TakeIf('#')) {
        const bool hex = TakeIf('x');
        while (HaveByte()) {
            uint8_t b = TakeByte();
            if (b == ';') {
                break;
            }
            if (hex && HasClass(b, kHexDigit)) {
                value = value * 16 + HexValue(b);
            } else if (!hex && HasClass(b, kDigit)) {
                value = value * 10 + (b - '0');
            }
        }
        return value;
    }
    // A name: only the five predefined ones mean anything, so five bytes are enough to keep.
    char name[5];
    size_t length = 0;
    while (HaveByte()) {
        uint8_t b = TakeByte();
        if (b == ';') {
            break;
        }
        if (length < sizeof(name)) {
            name[length] = static_cast<char>(b);
        }
        length++;
    }
    static const struct {
        const char* name;
        uint32_t value;
    } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& entity : kEntities) {
        if (length == std::strlen(entity.name) && std::memcmp(name, entity.name, length) == 0) {
            return entity.value;
        }
    }
    return 0;
}

void CXML_Reader::FlushText(CXML_ElementNode* element) {
    if (element) {
        CKV_WString text = m_Text.GetResult();
        if (!m_bKeepWhitespace) {
            text.TrimRight(u" \t\r\n");
        }
        if (!text.IsEmpty()) {
            element->InsertTextContent(element->CountChildren(), text, false);
        }
    }
    m_Text.Clear();
}

CXML_ElementNode* CXML_Reader::ParseDocument() {
    CXML_ElementNode* root = nullptr;
    if (ParseStartTag(nullptr, false, root) == StartTag::Open) {
        ReadContent(root);
    }
    return root;
}

void CXML_Reader::ReadContent(CXML_ElementNode* root) {
    CXML_ElementNode* current = root;  // innermost open element that is kept
    int depth = 1;                     // nesting depth of current
    int dropped = 0;                   // open elements inside current that are not kept
    // Text of a dropped element is discarded with it.
    auto owner = [&]() { return dropped == 0 ? current : nullptr; };
    m_Text.Clear();
    while (HaveByte()) {
        uint8_t b = TakeByte();
        if (b == '&') {
            m_Text.AppendReference(ReadCharRef());
            continue;
        }
        if (b != '<') {
            m_Text.InputByte(b);
            continue;
        }
        if (!HaveByte()) {
            break;
        }
        b = PeekByte();
        if (b == '?') {
            m_dwIndex++;
            SkipTo("?>");
            SkipWhitespace();
        } else if (b == '!') {
            m_dwIndex++;
            if (TakeIf('[')) {
                SkipTo("]]>");
            } else if (TakeIf('-')) {
                if (HaveByte()) {
                    m_dwIndex++;
                }
                SkipTo("-->");
            } else {
                SkipTo(">");
            }
            m_Text.Clear();
            SkipWhitespace();
        } else if (b == '/') {
            m_dwIndex++;
            CKV_BString prefix;
            CKV_BString tag;
            ReadName(prefix, tag);  // not compared with the open element's tag
            SkipWhitespace();
            if (HaveByte()) {
                m_dwIndex++;  // the end tag's '>'
            }
            FlushText(owner());
            if (dropped > 0) {
                dropped--;
                continue;
            }
            if (current == root) {
                return;
            }
            current = current->GetParent();
            depth--;
            SkipWhitespace();
        } else {
            FlushText(owner());
            CXML_ElementNode* child = nullptr;
            StartTag end = ParseStartTag(current, true, child);
            if (!child) {
                continue;
            }
            if (dropped > 0 || depth >= KV_XML_MAX_DEPTH) {
                delete child;
                if (end == StartTag::Open) {
                    dropped++;
                }
                continue;
            }
            current->AddChildElement(child);
            if (end == StartTag::Open) {
                current = child;
                depth++;
            } else {
                SkipWhitespace();
            }
        }
    }
    FlushText(owner());
}

namespace {

CXML_ElementNode* ParseWith(CXML_Reader& reader, uint32_t* endPos) {
    if (!reader.Start()) {
        return nullptr;
    }
    CXML_ElementNode* root = reader.ParseDocument();
    if (endPos) {
        *endPos = reader.GetPosition();
    }
    return root;
}

}  // namespace

CXML_ElementNode* CXML_ElementNode::Parse(const void* buffer, uint32_t size, bool keepWhitespace,
                                          uint32_t* endPos) {
    auto* stream = new CXML_DataBufAcc(static_cast<const uint8_t*>(buffer), size);
    if (!stream) {
        return nullptr;
    }
    CXML_Reader reader(stream, true, keepWhitespace);
    return ParseWith(reader, endPos);
}

CXML_ElementNode* CXML_ElementNode::Parse(IKV_BufferRead* stream, bool keepWhitespace, uint32_t* endPos) {
    CXML_Reader reader(stream, false, keepWhitespace);
    return ParseWith(reader, endPos);
}
