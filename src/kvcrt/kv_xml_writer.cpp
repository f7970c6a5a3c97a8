// The XML writer: an element tree as UTF-8 text, "\r\n" after every end tag and empty-element
// tag, no declaration and no indentation.
#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_xml.h"

namespace {

// The UTF-8 form of count units, in the writer's buffer; empty, with the builder marked
// failed, when memory runs out.
CKV_BStringView EncodeUnits(CKV_ByteTextBuilder& out, CKV_UTF8Writer& writer, const KV_WChar* units, int count) {
    writer.InputUnits(units, count);
    if (writer.HasFailed()) {
        out.SetFailed();
        return CKV_BStringView();
    }
    return CKV_BStringView(writer.GetBuffer().GetBuffer(), writer.GetBuffer().GetSize());
}

// Writes a value unit by unit: units that need no escape go out as UTF-8 in runs, and every
// escape ends the run before it (a high surrogate left pending at its end is dropped).
class CXML_ValueWriter {
public:
    CXML_ValueWriter(CKV_ByteTextBuilder& out, const CKV_WString& value) : m_Out(out), m_Value(value) {}

    void Escape(int index, const char* replacement) {
        EndRun(index);
        m_Out.AppendText(replacement);
        m_RunStart = index + 1;
    }
    void Finish() { EndRun(m_Value.GetLength()); }

private:
    void EndRun(int end) {
        if (end > m_RunStart) {
            CKV_UTF8Writer run;
            m_Out.AppendText(EncodeUnits(m_Out, run, m_Value.CStr() + m_RunStart, end - m_RunStart));
        }
    }

    CKV_ByteTextBuilder& m_Out;
    const CKV_WString& m_Value;
    int m_RunStart = 0;
};

void WriteAttrValue(CKV_ByteTextBuilder& out, const CKV_WString& value) {
    CXML_ValueWriter writer(out, value);
    const KV_WChar* units = value.CStr();
    for (int i = 0; i < value.GetLength(); ++i) {
        switch (units[i]) {
            case '"':
                writer.Escape(i, "&quot;");
                break;
            case '<':
                writer.Escape(i, "&lt;");
                break;
            case '&':
                writer.Escape(i, "&amp;");
                break;
            default:
                break;
        }
    }
    writer.Finish();
}

void WriteText(CKV_ByteTextBuilder& out, const CKV_WString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    // "]]>" may not stand in character data, and its brackets may come from a text child
    // written just before this one: the last two bytes written so far stand before unit 0.
    const int written = out.GetSize();
    const uint8_t before[2] = {written >= 2 ? out.GetBuffer()[written - 2] : uint8_t(0),
                               written >= 1 ? out.GetBuffer()[written - 1] : uint8_t(0)};
    CXML_ValueWriter writer(out, text);
    const KV_WChar* units = text.CStr();
    auto isBracket = [&](int index) { return index >= 0 ? units[index] == ']' : before[2 + index] == ']'; };
    for (int i = 0; i < text.GetLength(); ++i) {
        KV_WChar u = units[i];
        if (u == '<') {
            writer.Escape(i, "&lt;");
        } else if (u == '&') {
            writer.Escape(i, "&amp;");
        } else if (u == ' ' && (i == 0 || units[i - 1] == ' ')) {
            writer.Escape(i, "&#x20;");
        } else if (u < 0x20) {
            char ref[] = {'&', '#', 'x', kHex[u >> 4], kHex[u & 15], ';', 0};
            writer.Escape(i, ref);
        } else if (u == '>' && isBracket(i - 1) && isBracket(i - 2)) {
            writer.Escape(i, "&gt;");
        }
    }
    writer.Finish();
}

void WriteCData(CKV_ByteTextBuilder& out, const CKV_WString& text) {
    // A "]]>" inside the text would end the section early: it is split over two sections.
    CKV_UTF8Writer writer;
    const CKV_BStringView bytes = EncodeUnits(out, writer, text.CStr(), text.GetLength());
    const char* rest = bytes.GetCStr();
    const char* end = rest + bytes.GetLength();
    out.AppendText("<![CDATA[");
    for (const char* p = rest; end - p >= 3; ++p) {
        if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
            out.AppendText(CKV_BStringView(rest, static_cast<int>(p - rest)));
            out.AppendText("]]]]><![CDATA[>");
            rest = p + 3;
            p += 2;
        }
    }
    out.AppendText(CKV_BStringView(rest, static_cast<int>(end - rest)));
    out.AppendText("]]>");
}

void WriteQualifiedName(CKV_ByteTextBuilder& out, const CKV_BString& prefix, const CKV_BString& name) {
    if (!prefix.IsEmpty()) {
        out.AppendText(prefix.AsView());
        out.AppendText(":");
    }
    out.AppendText(name.AsView());
}

// Writes the start tag; false when the element has no children and the tag closed it.
bool WriteStartTag(CKV_ByteTextBuilder& out, const CXML_ElementNode& element) {
    out.AppendText("<");
    WriteQualifiedName(out, element.GetPrefix(), element.GetTag());
    for (int i = 0; i < element.CountAttrs(); ++i) {
        const CXML_Attribute* attr = element.GetAttr(i);
        out.AppendText(" ");
        WriteQualifiedName(out, attr->m_Prefix, attr->m_Name);
        out.AppendText("=\"");
        WriteAttrValue(out, attr->m_Value);
        out.AppendText("\"");
    }
    if (element.CountChildren() == 0) {
        out.AppendText("/>\r\n");
        return false;
    }
    out.AppendText(">");
    return true;
}

void WriteEndTag(CKV_ByteTextBuilder& out, const CXML_ElementNode& element) {
    out.AppendText("</");
    WriteQualifiedName(out, element.GetPrefix(), element.GetTag());
    out.AppendText(">\r\n");
}

// One open element of the walk and the index of its next child to write.
struct OpenElement {
    const CXML_ElementNode* element;
    int nextChild;
};

}  // namespace

CKV_BString CXML_ElementNode::OutputToString() const {
    CKV_ByteTextBuilder out;
    if (!WriteStartTag(out, *this)) {
        return out.GetResult();
    }
    // The walk keeps its open elements in an array, so any depth can be written.
    CKV_TypedArray<OpenElement> open;
    if (!open.Add({this, 0})) {
        return CKV_BString();
    }
    while (open.GetSize() > 0) {
        OpenElement& top = open[open.GetSize() - 1];
        const CXML_ElementNode& element = *top.element;
        if (top.nextChild == element.CountChildren()) {
            WriteEndTag(out, element);
            open.RemoveAt(open.GetSize() - 1, 1);
            continue;
        }
        int index = top.nextChild++;
        if (const CXML_ElementNode* child = element.GetChildElement(index)) {
            if (WriteStartTag(out, *child) && !open.Add({child, 0})) {
                return CKV_BString();
            }
        } else if (element.IsCData(index)) {
            WriteCData(out, element.GetTextContent(index));
        } else {
            WriteText(out, element.GetTextContent(index));
        }
    }
    return out.GetResult();
}
