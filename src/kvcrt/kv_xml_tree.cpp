// The XML element tree: names, attributes and ordered element and text children.
#include "kvcrt/kv_xml.h"

namespace {

// A qualified name splits at its first ':'.
void SplitQualifiedName(const CKV_BStringView& qualified, CKV_BStringView& prefix, CKV_BStringView& name) {
    // "a:b:c" gives prefix "a" and name "b:c", and ":b" an empty prefix and name "b". Both views
    // point into the bytes of qualified and are valid only as long as those are.
    for (int i = 0; i < qualified.GetLength(); ++i) {
        if (qualified.GetPtr()[i] == ':') {
            prefix = CKV_BStringView(qualified.GetPtr(), i);
            name = CKV_BStringView(qualified.GetPtr() + i + 1, qualified.GetLength() - i - 1);
            return;
        }
    }
    prefix = CKV_BStringView();
    name = qualified;
}

// A void pointer carries no destructor, so type must tell the real class of child; whatever is not
// Element is deleted as a text node.
void DeleteChild(CXML_ElementNode::ChildType type, void* child) {
    if (type == CXML_ElementNode::Element) {
        delete static_cast<CXML_ElementNode*>(child);
    } else {
        delete static_cast<CXML_TextNode*>(child);
    }
}

}  // namespace

// The child list is an array of pointer-sized units, two per child: first its type, then its
// pointer.
CXML_ElementNode::CXML_ElementNode() : m_Children(sizeof(void*)) {}

// Takes the two parts as given, without looking for a ':' in either.
CXML_ElementNode::CXML_ElementNode(const CKV_BStringView& prefix, const CKV_BStringView& tag)
    : m_Prefix(prefix), m_Tag(tag), m_Children(sizeof(void*)) {}

CXML_ElementNode::CXML_ElementNode(const CKV_BStringView& qualifiedTag) : m_Children(sizeof(void*)) {
    SetTag(qualifiedTag);
}

CXML_ElementNode::~CXML_ElementNode() {
    // Deletes the subtree without recursion: descend into the last child element, taking it
    // out of its list, until an element without children is reached; delete that one, then
    // carry on in the element it was taken from. An element that has no children any more
    // deletes only itself. The parent link of each taken element leads back up.
    CXML_ElementNode* node = this;
    // For a root holding a text and then A, which holds B: A is taken from the root and B from A,
    // B is deleted, then A, then the text, and the loop ends back at the root.
    while (true) {
        if (node->CountChildren() > 0) {
            ChildType type;
            void* child = node->PopLastChild(type);
            if (type == Element) {
                auto* element = static_cast<CXML_ElementNode*>(child);
                element->m_pParent = node;
                node = element;
            } else {
                DeleteChild(type, child);
            }
            continue;
        }
        // The element being destroyed must not be deleted again here; only its own members are
        // left to release.
        if (node == this) {
            break;
        }
        // Read before the delete, since the link is gone with the node.
        CXML_ElementNode* up = node->m_pParent;
        delete node;
        node = up;
    }
    if (m_pAttrList) {
        for (int i = 0; i < m_pAttrList->GetSize(); ++i) {
            (*m_pAttrList)[i].~CXML_Attribute();
        }
        delete m_pAttrList;
    }
}

void CXML_ElementNode::SetTag(const CKV_BStringView& qualifiedTag) {
    CKV_BStringView prefix;
    CKV_BStringView tag;
    // Both parts are replaced, so a tag without ':' also clears an earlier prefix.
    SplitQualifiedName(qualifiedTag, prefix, tag);
    m_Prefix = prefix;
    m_Tag = tag;
}

CKV_BString CXML_ElementNode::GetTagName(bool qualified) const {
    if (!qualified || m_Prefix.IsEmpty()) {
        return m_Tag;
    }
    CKV_BString name = m_Prefix;
    name += ':';
    name += m_Tag;
    return name;
}

// Searches in list order and returns the first match. An empty prefix matches any prefix: with
// x:id before id, asking for plain "id" finds x:id. The result points into the list, so writing
// through it changes the element.
CXML_Attribute* CXML_ElementNode::FindAttr(const CKV_BStringView& prefix, const CKV_BStringView& name) const {
    if (!m_pAttrList) {
        return nullptr;
    }
    for (int i = 0; i < m_pAttrList->GetSize(); ++i) {
        CXML_Attribute& attr = (*m_pAttrList)[i];
        if (attr.m_Name == name && (prefix.IsEmpty() || attr.m_Prefix == prefix)) {
            return &attr;
        }
    }
    return nullptr;
}

void CXML_ElementNode::SetAttr(const CKV_BStringView& prefix, const CKV_BStringView& name,
                               const CKV_WString& value) {
    // Only the value changes on a match. Setting "id" without a prefix can therefore overwrite
    // x:id, which keeps its prefix.
    if (CXML_Attribute* attr = FindAttr(prefix, name)) {
        attr->m_Value = value;
        return;
    }
    AppendAttr(prefix, name, value);
}

// Does not look for an attribute of the same name; the caller must have searched first, or the
// list gets a duplicate that FindAttr does not reach.
void CXML_ElementNode::AppendAttr(const CKV_BStringView& prefix, const CKV_BStringView& name,
                                  const CKV_WString& value) {
    // The list is created with the first attribute, so a null list means the element has none.
    if (!m_pAttrList) {
        m_pAttrList = new CKV_TypedArray<CXML_Attribute>;
        if (!m_pAttrList) {
            return;
        }
    }
    // New units are zero-filled, which is the empty state of the three strings.
    auto* attr = static_cast<CXML_Attribute*>(m_pAttrList->InsertSpaceAt(m_pAttrList->GetSize(), 1));
    if (!attr) {
        return;
    }
    attr->m_Prefix = prefix;
    attr->m_Name = name;
    attr->m_Value = value;
}

void CXML_ElementNode::SetAttrValue(const CKV_BStringView& qualifiedName, const CKV_WString& value) {
    CKV_BStringView prefix;
    CKV_BStringView name;
    SplitQualifiedName(qualifiedName, prefix, name);
    SetAttr(prefix, name, value);
}

// Attributes hold text only, so the number is stored in written form and GetAttrInteger parses it
// again.
void CXML_ElementNode::SetAttrInteger(const CKV_BStringView& qualifiedName, int value) {
    CKV_BString text = CKV_BString::FromInt(value, 0);
    SetAttrValue(qualifiedName, CKV_WString::FromByteText(text.CStr(), text.GetLength()));
}

void CXML_ElementNode::SetAttrFloat(const CKV_BStringView& qualifiedName, float value) {
    CKV_BString text = CKV_BString::FromFloat(value);
    SetAttrValue(qualifiedName, CKV_WString::FromByteText(text.CStr(), text.GetLength()));
}

// When the attribute is missing, value is left untouched, unlike in the two number getters below.
bool CXML_ElementNode::GetAttrValue(const CKV_BStringView& prefix, const CKV_BStringView& name,
                                    CKV_WString& value) const {
    const CXML_Attribute* attr = FindAttr(prefix, name);
    if (!attr) {
        return false;
    }
    value = attr->m_Value;
    return true;
}

bool CXML_ElementNode::GetAttrInteger(const CKV_BStringView& prefix, const CKV_BStringView& name,
                                      int& value) const {
    const CXML_Attribute* attr = FindAttr(prefix, name);
    // A missing attribute yields 0; only the return value tells it from a stored 0.
    value = attr ? attr->m_Value.GetInteger() : 0;
    return attr != nullptr;
}

bool CXML_ElementNode::GetAttrFloat(const CKV_BStringView& prefix, const CKV_BStringView& name,
                                    float& value) const {
    const CXML_Attribute* attr = FindAttr(prefix, name);
    value = attr ? attr->m_Value.GetFloat() : 0.0f;
    return attr != nullptr;
}

int CXML_ElementNode::CountAttrs() const {
    return m_pAttrList ? m_pAttrList->GetSize() : 0;
}

const CXML_Attribute* CXML_ElementNode::GetAttr(int index) const {
    if (index < 0 || index >= CountAttrs()) {
        return nullptr;
    }
    return &(*m_pAttrList)[index];
}

int CXML_ElementNode::CountChildren() const {
    return m_Children.GetSize() / 2;
}

CXML_ElementNode::ChildType CXML_ElementNode::GetChildType(int index) const {
    if (index < 0 || index >= CountChildren()) {
        return Invalid;
    }
    // Child 2 has its type in unit 4 and its pointer in unit 5.
    return static_cast<ChildType>(*static_cast<const uintptr_t*>(m_Children.GetDataPtr(2 * index)));
}

// Does not check index, so callers must first know that the child exists, usually through
// GetChildType.
void* CXML_ElementNode::GetChildPtr(int index) const {
    return *static_cast<void* const*>(m_Children.GetDataPtr(2 * index + 1));
}

CXML_ElementNode* CXML_ElementNode::GetChildElement(int index) const {
    if (GetChildType(index) != Element) {
        return nullptr;
    }
    return static_cast<CXML_ElementNode*>(GetChildPtr(index));
}

// An empty result can mean an empty text, an element child or an index out of range.
CKV_WString CXML_ElementNode::GetTextContent(int index) const {
    if (GetChildType(index) != Content) {
        return CKV_WString();
    }
    return static_cast<const CXML_TextNode*>(GetChildPtr(index))->m_Text;
}

bool CXML_ElementNode::IsCData(int index) const {
    if (GetChildType(index) != Content) {
        return false;
    }
    return static_cast<const CXML_TextNode*>(GetChildPtr(index))->m_bCData != 0;
}

CXML_ElementNode* CXML_ElementNode::GetElement(const CKV_BStringView& prefix, const CKV_BStringView& tag,
                                               int n) const {
    if (n < 0) {
        return nullptr;
    }
    for (int i = 0; i < CountChildren(); ++i) {
        CXML_ElementNode* child = GetChildElement(i);
        // The countdown stands last so that only matching children lower n. For tags a, b, a and n
        // = 1, the first a takes n to 0, b leaves it alone, and the second a is returned.
        if (child && child->m_Tag == tag && (prefix.IsEmpty() || child->m_Prefix == prefix) && n-- == 0) {
            return child;
        }
    }
    return nullptr;
}

// Takes ownership of child. An index equal to the child count appends.
void CXML_ElementNode::InsertChild(int index, ChildType type, void* child) {
    KV_ASSERT(index >= 0 && index <= CountChildren());
    m_Children.GrowGeometrically(8);
    auto* units = static_cast<uintptr_t*>(m_Children.InsertSpaceAt(2 * index, 2));
    if (!units) {
        // The list did not take the child, so it is freed here rather than leaked.
        DeleteChild(type, child);
        return;
    }
    units[0] = type;
    units[1] = reinterpret_cast<uintptr_t>(child);
}

// Needs at least one child, as the pointer is read without a range check. The child leaves the
// list undeleted and belongs to the caller.
void* CXML_ElementNode::PopLastChild(ChildType& type) {
    int last = CountChildren() - 1;
    type = GetChildType(last);
    void* child = GetChildPtr(last);
    m_Children.RemoveAt(2 * last, 2);
    return child;
}

void CXML_ElementNode::AddChildElement(CXML_ElementNode* child) {
    InsertChildElement(CountChildren(), child);
}

void CXML_ElementNode::InsertChildElement(int index, CXML_ElementNode* child) {
    if (!child) {
        return;
    }
    // Set before the insertion, because InsertChild may delete the child. The child is not taken
    // out of a former parent's list, so it must not be in one, or both elements would delete it.
    child->m_pParent = this;
    InsertChild(index, Element, child);
}

// Each call adds a text node of its own, even next to another text.
void CXML_ElementNode::InsertTextContent(int index, const CKV_WString& text, bool cdata) {
    auto* node = new CXML_TextNode(text, cdata ? 1 : 0);
    if (node) {
        InsertChild(index, Content, node);
    }
}

void CXML_ElementNode::RemoveChild(int index) {
    ChildType type = GetChildType(index);
    if (type == Invalid) {
        return;
    }
    void* child = GetChildPtr(index);
    // The entry leaves the list before the child is deleted, so the list does not hold a dangling
    // pointer. Later children move down by one index, and an element takes its whole subtree with
    // it.
    m_Children.RemoveAt(2 * index, 2);
    DeleteChild(type, child);
}
