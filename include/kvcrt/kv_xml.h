// XML element tree with a small non-validating reader and a writer, both in UTF-8.
//
// The reader knows the five predefined entity names and character references only: there is
// no DTD and no entity expansion. Elements nested deeper than KV_XML_MAX_DEPTH are dropped
// with their content, as malformed elements are.
#ifndef KVCRT_KV_XML_H
#define KVCRT_KV_XML_H

#include "kv_basic_array.h"
#include "kv_basic_bstring.h"
#include "kv_basic_wstring.h"
#include "kv_stream.h"

// Deepest element nesting the reader builds; the root is at depth 1.
constexpr int KV_XML_MAX_DEPTH = 256;

struct CXML_Attribute {
    CKV_BString m_Prefix;
    CKV_BString m_Name;
    CKV_WString m_Value;
};

struct CXML_TextNode : public CKV_Object {
    CXML_TextNode(const CKV_WString& text, int cdata) : m_bCData(cdata), m_Text(text) {}

    // 1: written as a CDATA section; the reader always gives 0.
    int m_bCData;
    CKV_WString m_Text;
};

class CXML_ElementNode : public CKV_Object {
public:
    enum ChildType { Invalid = 0, Element = 1, Content = 2 };

    CXML_ElementNode();
    CXML_ElementNode(const CKV_BStringView& prefix, const CKV_BStringView& tag);
    explicit CXML_ElementNode(const CKV_BStringView& qualifiedTag);
    ~CXML_ElementNode();

    CXML_ElementNode(const CXML_ElementNode&) = delete;
    CXML_ElementNode& operator=(const CXML_ElementNode&) = delete;

    // Parses the first element of UTF-8 text; anything after it is ignored. The root belongs
    // to the caller; null when there is no element. endPos, when given, receives the offset
    // at which reading stopped.
    static CXML_ElementNode* Parse(const void* buffer, uint32_t size, bool keepWhitespace = false,
                                   uint32_t* endPos = nullptr);
    // The same over a stream read block by block; the stream stays the caller's.
    static CXML_ElementNode* Parse(IKV_BufferRead* stream, bool keepWhitespace = false, uint32_t* endPos = nullptr);

    // The element and its subtree as UTF-8 text, without declaration or indentation.
    CKV_BString OutputToString() const;

    // Names: a qualified name splits at its first ':' into prefix and local name.
    void SetTag(const CKV_BStringView& qualifiedTag);
    CKV_BString GetTagName(bool qualified = false) const;
    const CKV_BString& GetPrefix() const { return m_Prefix; }
    const CKV_BString& GetTag() const { return m_Tag; }
    CXML_ElementNode* GetParent() const { return m_pParent; }

    // Attributes. An attribute matches (prefix, name) when the names are equal and, for a
    // non-empty prefix, the prefixes are equal: an empty prefix matches any.
    void SetAttrValue(const CKV_BStringView& qualifiedName, const CKV_WString& value);
    // Integers are written as the unsigned form of their 32 bits; they read back unchanged.
    void SetAttrInteger(const CKV_BStringView& qualifiedName, int value);
    void SetAttrFloat(const CKV_BStringView& qualifiedName, float value);
    bool GetAttrValue(const CKV_BStringView& prefix, const CKV_BStringView& name, CKV_WString& value) const;
    // The number is always written: 0 when the attribute is missing.
    bool GetAttrInteger(const CKV_BStringView& prefix, const CKV_BStringView& name, int& value) const;
    bool GetAttrFloat(const CKV_BStringView& prefix, const CKV_BStringView& name, float& value) const;
    int CountAttrs() const;
    // The attribute at index in list order; null outside the list.
    const CXML_Attribute* GetAttr(int index) const;

    // Children, elements and texts in one order.
    int CountChildren() const;
    ChildType GetChildType(int index) const;
    // Null unless child index is an element.
    CXML_ElementNode* GetChildElement(int index) const;
    // Empty unless child index is a text.
    CKV_WString GetTextContent(int index) const;
    // Whether text child index is written as a CDATA section.
    bool IsCData(int index) const;
    // The n-th child element named tag (and prefix, when not empty); null when there is none.
    CXML_ElementNode* GetElement(const CKV_BStringView& prefix, const CKV_BStringView& tag, int n = 0) const;

    // The tree takes ownership of added children; null children are ignored. An index runs
    // from 0 to CountChildren(), which appends.
    void AddChildElement(CXML_ElementNode* child);
    void InsertChildElement(int index, CXML_ElementNode* child);
    void InsertTextContent(int index, const CKV_WString& text, bool cdata = false);
    // Deletes child index with its subtree; an index out of range does nothing.
    void RemoveChild(int index);

private:
    friend class CXML_Reader;

    void InsertChild(int index, ChildType type, void* child);
    void* GetChildPtr(int index) const;
    CXML_Attribute* FindAttr(const CKV_BStringView& prefix, const CKV_BStringView& name) const;
    void SetAttr(const CKV_BStringView& prefix, const CKV_BStringView& name, const CKV_WString& value);
    void AppendAttr(const CKV_BStringView& prefix, const CKV_BStringView& name, const CKV_WString& value);
    // Hands the last child over to the caller and removes it from the list.
    void* PopLastChild(ChildType& type);

    CXML_ElementNode* m_pParent = nullptr;
    CKV_BString m_Prefix;
    CKV_BString m_Tag;
    CKV_TypedArray<CXML_Attribute>* m_pAttrList = nullptr;
    // Two pointer-size units per child: its ChildType, then the pointer to it.
    CKV_UnitArray m_Children;
};

#endif
