/*
 * Keeps a profile as document text, with a parse tree made on demand, and copies one watermark at
 * a time between the XML and plain fields. Reads share the kept tree, list the positions of its
 * watermark elements and load the one at the current index. Edits take the tree out of the object,
 * change it, write it back as text and delete it, so the next read parses afresh. The text, the
 * tree and its parsed flag must change together, and the count and current index must follow every
 * edit.
 */
#include "kvmodel/kv_watermark_markup.h"

#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_xml.h"
#include "kvplatform/kv_nocase.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr char kRootTag[] = "WatermarkSettings";
constexpr char kMarkupTag[] = "TextMarkup";
// Elements and attributes are found whatever namespace prefix they carry.
constexpr CKV_BStringView kNoPrefix;
// The array size includes the terminating zero, hence the - 1: 13 units give a length of 12.
constexpr int kLineBreakLength = sizeof(KV_MARKUP_LINE_BREAK) / sizeof(KV_WChar) - 1;

// Copies text with every occurrence of `from` replaced by `to`, left to right, without overlap.
CKV_WString ReplaceAll(const CKV_WStringView& text, const KV_WChar* from, int fromLength, const KV_WChar* to,
                       int toLength) {
    CKV_WString result;
    const KV_WChar* units = text.GetPtr();
    const int length = text.GetLength();
    int copied = 0;
    // The text from copied up to i is the pending unmatched run, appended in one piece at the next
    // match or at the end. For "a", CR, LF, "b" the match at i = 1 appends "a" and the
    // replacement, then both indexes become 3 and "b" follows as the tail. fromLength must be
    // positive, or a match would not advance i.
    for (int i = 0; i + fromLength <= length;) {
        if (memcmp(units + i, from, sizeof(KV_WChar) * fromLength) == 0) {
            result += CKV_WString(units + copied, i - copied);
            result += CKV_WString(to, toLength);
            i += fromLength;
            copied = i;
        } else {
            ++i;
        }
    }
    if (copied < length) {
        result += CKV_WString(units + copied, length - copied);
    }
    return result;
}

bool SameText(const CKV_WStringView& a, const CKV_WStringView& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || memcmp(a.GetPtr(), b.GetPtr(), sizeof(KV_WChar) * a.GetLength()) == 0);
}

// The child positions of the "TextMarkup" elements of root, in order: one walk over the
// children, so that a profile of many watermarks is read in linear time.
std::vector<int> MarkupPositions(const CXML_ElementNode* root) {
    std::vector<int> positions;
    const int children = root->CountChildren();
    for (int i = 0; i < children; ++i) {
        const CXML_ElementNode* child = root->GetChildElement(i);
        if (child && child->GetTag() == kMarkupTag) {
            // This is the index among all children of root, not among watermarks, so it can be
            // passed directly to GetChildElement, RemoveChild and InsertChildElement. It goes
            // stale once a child is added before it or removed.
            positions.push_back(i);
        }
    }
    return positions;
}

// A missing child reads as one without attributes.
int IntAttr(const CXML_ElementNode* element, const char* name) {
    int value = 0;
    if (element) {
        element->GetAttrInteger(kNoPrefix, name, value);
    }
    return value;
}

float FloatAttr(const CXML_ElementNode* element, const char* name) {
    float value = 0;
    if (element) {
        element->GetAttrFloat(kNoPrefix, name, value);
    }
    return value;
}

CKV_WString TextAttr(const CXML_ElementNode* element, const char* name) {
    CKV_WString value;
    if (element) {
        element->GetAttrValue(kNoPrefix, name, value);
    }
    return value;
}

const CXML_ElementNode* Child(const CXML_ElementNode* element, const char* tag) {
    return element->GetElement(kNoPrefix, tag, 0);
}

CXML_ElementNode* NewElement(const char* tag) {
    return new CXML_ElementNode(kNoPrefix, tag);
}

}  // namespace

CKVWatermarkMarkupParse::CKVWatermarkMarkupParse() = default;

CKVWatermarkMarkupParse::CKVWatermarkMarkupParse(const CKV_WStringView& text) : m_DocumentText(text) {
    ReadCurrent();
}

CKVWatermarkMarkupParse::~CKVWatermarkMarkupParse() {
    delete m_pParsed;
}

// The caller owns the returned tree. The text is converted to UTF-8 for the parser, and the root
// name is compared without regard to case, unlike the watermark tags in MarkupPositions. A tree
// with a foreign root is deleted here, so null is the one failure result.
CXML_ElementNode* CKVWatermarkMarkupParse::ParseDocument(const CKV_WStringView& text) {
    if (text.IsEmpty()) {
        return nullptr;
    }
    const CKV_BString utf8 = UTF8_EncodeWide(text.GetPtr(), text.GetLength());
    CXML_ElementNode* root =
        CXML_ElementNode::Parse(utf8.CStr(), static_cast<uint32_t>(utf8.GetLength()), false, nullptr);
    if (root && !root->GetTagName(false).EqualNoCase(kRootTag)) {
        delete root;
        root = nullptr;
    }
    return root;
}

const CXML_ElementNode* CKVWatermarkMarkupParse::ParsedDocument() {
    // The flag is separate from the pointer so that a failed parse is remembered too: null with
    // the flag set means the text was tried and is no profile, and it is not parsed again.
    if (!m_bParsed) {
        m_pParsed = ParseDocument(m_DocumentText);
        m_bParsed = true;
    }
    return m_pParsed;
}

CXML_ElementNode* CKVWatermarkMarkupParse::TakeParsedDocument() {
    // Makes sure there is a tree to hand over. Afterwards the object no longer refers to it and
    // the caller must delete it; if the edit is given up, the unchanged text is simply parsed
    // again at the next read.
    ParsedDocument();
    CXML_ElementNode* root = m_pParsed;
    m_pParsed = nullptr;
    m_bParsed = false;
    return root;
}

void CKVWatermarkMarkupParse::SetDocumentText(CKV_WString text) {
    m_DocumentText = std::move(text);
    // The kept tree describes the old text, so it goes along with it. Parsing waits until
    // ParsedDocument is next called.
    delete m_pParsed;
    m_pParsed = nullptr;
    m_bParsed = false;
}

void CKVWatermarkMarkupParse::ReadCurrent() {
    const CXML_ElementNode* root = ParsedDocument();
    if (!root) {
        m_bValid = false;
        return;
    }
    ReadWatermark(root);
}

void CKVWatermarkMarkupParse::ParseMarkup(const CKV_WStringView& text) {
    // The document text itself is read from its kept parse.
    if (SameText(text, m_DocumentText)) {
        ReadCurrent();
        return;
    }
    // A foreign text is read through a temporary tree. The fields and the count then come from it,
    // while m_DocumentText and its kept parse stay as they are.
    CXML_ElementNode* root = ParseDocument(text);
    if (!root) {
        m_bValid = false;
        return;
    }
    ReadWatermark(root);
    delete root;
}

void CKVWatermarkMarkupParse::ReadWatermark(const CXML_ElementNode* root) {
    // Only "TextMarkup" children are watermarks: anything else a hand-edited document holds
    // at the root is neither counted nor read.
    const std::vector<int> positions = MarkupPositions(root);
    // The count is refreshed even when the current index is out of range, as with -1 after the
    // only watermark was removed; the fields then keep their values.
    m_nCount = static_cast<int32_t>(positions.size());
    if (m_nCount == 0 || m_nCurrent < 0 || m_nCurrent >= m_nCount) {
        return;
    }
    ReadTextMarkup(root->GetChildElement(positions[m_nCurrent]));
}

// Fills every field from one element, which must not be null. Its child elements may be missing,
// and their values then become 0 or empty rather than the defaults of a new object: without an
// "Opacity" element the opacity is 0, not 100.
void CKVWatermarkMarkupParse::ReadTextMarkup(const CXML_ElementNode* markup) {
    m_Name = TextAttr(markup, "name");
    const CXML_ElementNode* font = Child(markup, "Font");
    m_FontName = TextAttr(font, "name");
    m_nUnderline = IntAttr(font, "underline");
    m_fFontSize = FloatAttr(font, "size");
    m_Text = markup->GetTextContent(0);

    const CXML_ElementNode* color = Child(markup, "Color");
    m_nRed = IntAttr(color, "r");
    m_nGreen = IntAttr(color, "g");
    m_nBlue = IntAttr(color, "b");
    m_nTextAlign = IntAttr(Child(markup, "TextAlign"), "value");
    m_nRotation = IntAttr(Child(markup, "Rotation"), "value");
    m_nOpacity = IntAttr(Child(markup, "Opacity"), "value");
    m_nScale = IntAttr(Child(markup, "Scale"), "value");

    const CXML_ElementNode* range = Child(markup, "PageRange");
    m_nPageRangeType = IntAttr(range, "type");
    // The page list belongs to range type 2 only. Other types clear it, so no list from a
    // previously loaded watermark lingers; BuildTextMarkup writes it under the same condition.
    m_Pages = m_nPageRangeType == 2 ? TextAttr(range, "pages") : CKV_WString();
    m_nPageSubtype = IntAttr(range, "subtype");
    m_nFrom = IntAttr(range, "from");
    m_nTo = IntAttr(range, "to");

    const CXML_ElementNode* location = Child(markup, "Location");
    m_nLocationType = IntAttr(location, "type");
    m_nUnit = IntAttr(location, "unit");
    m_fHorizontal = FloatAttr(location, "horizvalue");
    m_fVertical = FloatAttr(location, "vertvalue");
    // Needs the unit and both distances, so it comes after all three are read.
    ConvertDistances();
}

void CKVWatermarkMarkupParse::LoadWatermark(const CKV_WStringView& text, int index) {
    // The limit is the count from the last read, not that of text: with a count of 3, index 3 is
    // refused. A negative index passes and becomes current, but ReadWatermark then loads no
    // fields.
    if (index > m_nCount - 1) {
        return;
    }
    // Must be set before parsing, because ReadWatermark picks the element by m_nCurrent.
    m_nCurrent = index;
    ParseMarkup(text);
}

void CKVWatermarkMarkupParse::SelectByName(const CKV_WStringView& name) {
    const CXML_ElementNode* root = ParsedDocument();
    if (!root) {
        return;
    }
    const std::vector<int> positions = MarkupPositions(root);
    m_nCount = static_cast<int32_t>(positions.size());
    if (m_nCount > 0) {
        // The first watermark of that name, else the last one, ends current.
        int found = m_nCount - 1;
        const std::u16string_view wanted(name.GetPtr(), name.GetLength());
        for (int i = 0; i < m_nCount; ++i) {
            // Only the name is read from each candidate; the fields are loaded once, after the
            // choice is made.
            const CKV_WString candidate = TextAttr(root->GetChildElement(positions[i]), "name");
            if (KV_EqualNoCase(std::u16string_view(candidate.CStr(), candidate.GetLength()), wanted)) {
                found = i;
                break;
            }
        }
        m_nCurrent = found;
        ReadTextMarkup(root->GetChildElement(positions[found]));
    }
}

// A watermark without a name still adds an empty entry, so a position in the result is also the
// index SetCurrent takes. An unreadable document gives an empty list.
std::vector<CKV_WString> CKVWatermarkMarkupParse::GetNames() {
    std::vector<CKV_WString> names;
    if (const CXML_ElementNode* root = ParsedDocument()) {
        const std::vector<int> positions = MarkupPositions(root);
        names.reserve(positions.size());
        for (int position : positions) {
            names.push_back(TextAttr(root->GetChildElement(position), "name"));
        }
    }
    return names;
}

void CKVWatermarkMarkupParse::RestoreDocument(const CKV_WStringView& text, int current) {
    // Both the text and the index must be in place before ReadCurrent, which uses them to reload
    // the count and the fields. An index that fits no watermark, such as -1, leaves the fields as
    // they are.
    SetDocumentText(CKV_WString(text));
    m_nCurrent = current;
    ReadCurrent();
}

// The inverse of ReadTextMarkup, and the caller owns the result. The sequence of the calls below
// is the order of the elements and attributes in the document, so moving one changes the written
// format.
CXML_ElementNode* CKVWatermarkMarkupParse::BuildTextMarkup() const {
    CXML_ElementNode* markup = NewElement(kMarkupTag);
    if (!markup) {
        return nullptr;
    }
    markup->SetAttrValue("name", m_Name);
    if (!m_Text.IsEmpty()) {
        markup->InsertTextContent(0, m_Text, false);
    }
    // A watermark without one of its elements is never written: a failed allocation fails
    // the whole element.
    bool complete = true;
    // Creates a child and attaches it to markup at once, so deleting markup is all the cleanup
    // needed. One failure makes complete false for good, while the remaining children are still
    // tried.
    const auto child = [&](const char* tag) {
        CXML_ElementNode* element = NewElement(tag);
        complete = complete && element;
        markup->AddChildElement(element);
        return element;
    };
    if (CXML_ElementNode* font = child("Font")) {
        font->SetAttrInteger("underline", m_nUnderline);
        font->SetAttrFloat("size", m_fFontSize);
        font->SetAttrValue("name", m_FontName);
    }
    if (CXML_ElementNode* color = child("Color")) {
        color->SetAttrInteger("r", m_nRed);
        color->SetAttrInteger("g", m_nGreen);
        color->SetAttrInteger("b", m_nBlue);
    }
    const struct {
        const char* tag;
        int value;
    } singles[] = {{"TextAlign", m_nTextAlign}, {"Rotation", m_nRotation}, {"Opacity", m_nOpacity}, {"Scale", m_nScale}};
    for (const auto& single : singles) {
        if (CXML_ElementNode* element = child(single.tag)) {
            element->SetAttrInteger("value", single.value);
        }
    }
    if (CXML_ElementNode* range = child("PageRange")) {
        range->SetAttrInteger("type", m_nPageRangeType);
        if (m_nPageRangeType == 2) {
            range->SetAttrValue("pages", m_Pages);
        }
        range->SetAttrInteger("subtype", m_nPageSubtype);
        range->SetAttrInteger("from", m_nFrom);
        range->SetAttrInteger("to", m_nTo);
    }
    if (CXML_ElementNode* location = child("Location")) {
        location->SetAttrInteger("type", m_nLocationType);
        location->SetAttrInteger("unit", m_nUnit);
        location->SetAttrFloat("horizvalue", m_fHorizontal);
        location->SetAttrFloat("vertvalue", m_fVertical);
    }
    if (!complete) {
        delete markup;
        return nullptr;
    }
    return markup;
}

void CKVWatermarkMarkupParse::StoreDocument(const CXML_ElementNode* root) {
    // The new text is parsed again when next read: the tree in hand may hold what a parse of
    // its text would not (trailing blanks of a text, for one).
    const CKV_BString body = root->OutputToString();
    // The serialized body is only the root element, so the declaration is put in front each time.
    // Storing deletes the kept parse; root must therefore not be that tree, which is why edits
    // obtain it through TakeParsedDocument and delete it themselves.
    CKV_WString text = CKV_WString::FromUTF8(kDeclaration);
    text += CKV_WString::FromUTF8(body.CStr(), body.GetLength());
    SetDocumentText(std::move(text));
}

CKV_WString CKVWatermarkMarkupParse::NewProfileDocument() {
    // A scratch object lends its StoreDocument, so a new profile gets the same declaration and
    // form as an edited one. Its root has a version and no watermark, which reads back as count 0.
    CKVWatermarkMarkupParse profile;
    CXML_ElementNode* root = NewElement(kRootTag);
    if (!root) {
        return CKV_WString();
    }
    root->SetAttrFloat("version", 1);
    profile.StoreDocument(root);
    delete root;
    return profile.m_DocumentText;
}

bool CKVWatermarkMarkupParse::AppendCurrent() {
    CXML_ElementNode* root = TakeParsedDocument();
    if (!root) {
        return false;
    }
    // Built before the tree or any field changes, so a failure leaves the stored document and the
    // current index alone.
    CXML_ElementNode* markup = BuildTextMarkup();
    if (!markup) {
        delete root;
        return false;
    }
    // Counted before the element is added, so it is also the new element's index: with 2
    // watermarks present, the count becomes 3 and the current index 2.
    const int32_t count = static_cast<int32_t>(MarkupPositions(root).size());
    root->AddChildElement(markup);
    m_nCount = count + 1;
    m_nCurrent = count;
    // Reading the element back brings the fields in line with what was written, for example an
    // empty page list when the range type is not 2. It must happen before root, which owns markup,
    // is deleted.
    ReadTextMarkup(markup);
    StoreDocument(root);
    delete root;
    return true;
}

bool CKVWatermarkMarkupParse::ReplaceCurrent() {
    return EditCurrent(true);
}

bool CKVWatermarkMarkupParse::RemoveCurrent() {
    return EditCurrent(false);
}

bool CKVWatermarkMarkupParse::EditCurrent(bool replace) {
    CXML_ElementNode* root = TakeParsedDocument();
    if (!root) {
        return false;
    }
    const std::vector<int> positions = MarkupPositions(root);
    // Translates the watermark index into a child position, or -1 when nothing is current. If the
    // children are a watermark, another element and a watermark, positions is {0, 2} and current
    // index 1 gives position 2.
    const int position = m_nCurrent >= 0 && m_nCurrent < static_cast<int>(positions.size()) ? positions[m_nCurrent] : -1;
    // The replacement is made before the old element is removed, so a failed build changes
    // nothing.
    CXML_ElementNode* replacement = replace && position >= 0 ? BuildTextMarkup() : nullptr;
    const bool done = position >= 0 && (replacement || !replace);
    if (done) {
        root->RemoveChild(position);
        if (replace) {
            // The old element is already gone, so inserting at the same position keeps the order
            // of the others, and the count and index stay valid.
            root->InsertChildElement(position, replacement);
        } else {
            m_nCount = static_cast<int32_t>(positions.size()) - 1;
            // Removing index 2 of 3 leaves a count of 2 and makes index 1 current. Removing index
            // 0 of 3 keeps index 0, which now means the former second watermark. Removing the only
            // one gives -1, and ReadWatermark returns early.
            if (m_nCurrent > m_nCount - 1) {
                m_nCurrent = m_nCount - 1;
            }
            ReadWatermark(root);
        }
        StoreDocument(root);
    }
    // The tree was taken from the object, so it is deleted on both paths. Without a change the
    // text was not stored and still holds the old document.
    delete root;
    return done;
}

CKV_WString CKVWatermarkMarkupParse::GetCurrentMarkupText(int* byteLength) const {
    CXML_ElementNode* markup = BuildTextMarkup();
    if (!markup) {
        if (byteLength) {
            *byteLength = 0;
        }
        return CKV_WString();
    }
    const CKV_BString utf8 = markup->OutputToString();
    delete markup;
    CKV_WString text = CKV_WString::FromUTF8(utf8.CStr(), utf8.GetLength());
    // Counts the bytes of the UTF-16 text returned, not of the UTF-8 form it came from.
    if (byteLength) {
        *byteLength = text.GetLength() * 2;
    }
    return text;
}

CKV_WString CKVWatermarkMarkupParse::GetText() const {
    static constexpr KV_WChar kCrLf[] = u"\r\n";
    return ReplaceAll(m_Text, KV_MARKUP_LINE_BREAK, kLineBreakLength, kCrLf, 2);
}

void CKVWatermarkMarkupParse::SetText(const CKV_WStringView& text) {
    static constexpr KV_WChar kCrLf[] = u"\r\n";
    // Only the pair CR LF is converted; a lone CR or LF stays as it is. "A", CR, LF, "B" grows
    // from 4 units to 14.
    m_Text = ReplaceAll(text, kCrLf, 2, KV_MARKUP_LINE_BREAK, kLineBreakLength);
}

KV_COLORREF CKVWatermarkMarkupParse::GetColor() const {
    // Each component is cut to its low 8 bits, so an out-of-range value from a document cannot
    // spill into its neighbour: 256 counts as 0. Red 255, green 128 and blue 0 give 0x0080FF.
    return (static_cast<uint32_t>(m_nRed) & 0xFF) | ((static_cast<uint32_t>(m_nGreen) & 0xFF) << 8) |
           ((static_cast<uint32_t>(m_nBlue) & 0xFF) << 16);
}

void CKVWatermarkMarkupParse::SetColor(KV_COLORREF color) {
    m_nRed = static_cast<int32_t>(color & 0xFF);
    m_nGreen = static_cast<int32_t>((color >> 8) & 0xFF);
    m_nBlue = static_cast<int32_t>((color >> 16) & 0xFF);
}

void CKVWatermarkMarkupParse::GetPageFromTo(int& from, int& to) const {
    from = m_nFrom;
    to = m_nTo;
}

void CKVWatermarkMarkupParse::SetPageFromTo(int from, int to) {
    m_nFrom = from;
    m_nTo = to;
}

void CKVWatermarkMarkupParse::SetUnit(int unit) {
    // The distances keep their numbers and are only read in the new unit: 1 is 72 points in inches
    // and about 28.35 after a change to centimeters.
    m_nUnit = unit;
    ConvertDistances();
}

void CKVWatermarkMarkupParse::GetDistances(float& horizontal, float& vertical) const {
    horizontal = m_fHorizontal;
    vertical = m_fVertical;
}

void CKVWatermarkMarkupParse::SetDistances(float horizontal, float vertical) {
    m_fHorizontal = horizontal;
    m_fVertical = vertical;
    ConvertDistances();
}

void CKVWatermarkMarkupParse::GetDistancesInPoints(float& horizontal, float& vertical) const {
    horizontal = m_fHorizontalPoints;
    vertical = m_fVerticalPoints;
}

// Refreshes the stored point values, so it must run after any change of the unit or the distances.
// 3 picas give 36 points and 25.4 millimeters give about 72.
void CKVWatermarkMarkupParse::ConvertDistances() {
    // Single precision, multiplying before dividing.
    const auto convert = [this](float value, float& points) {
        switch (m_nUnit) {
            case KV_UNIT_INCHES: points = value * 72.0f; break;
            case KV_UNIT_PERCENT:
            case KV_UNIT_POINTS: points = value; break;
            case KV_UNIT_CENTIMETERS: points = value * 72.0f / 2.54f; break;
            case KV_UNIT_MILLIMETERS: points = value * 72.0f / 25.4f; break;
            case KV_UNIT_PICAS: points = value * 12.0f; break;
            default: break;  // an unknown unit leaves the points as they were
        }
    };
    convert(m_fHorizontal, m_fHorizontalPoints);
    convert(m_fVertical, m_fVerticalPoints);
}
