// The XML writer: the exact text of a profile document, escaping rules as a table, and
// output checked by xmllint and read back by Python's XML package.
#include "support/kv_failing_allocator.h"
#include "xml_test_support.h"

#include "kvcrt/kv_basic_utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the text that OutputToString gives, byte for byte, with what is expected for trees
// built by hand or parsed. Output brings the result into a std::string and Child hangs a new
// element under a parent, so that a test can build downwards. The table of escapes runs each value
// once as an attribute and once as a text child, because the two follow different rules. Further
// tests make allocations fail, write a very deep tree, and hand a document to outside readers
// where these are installed.
std::string Output(const CXML_ElementNode& element) {
    CKV_BString text = element.OutputToString();
    // The length is passed on because the text may hold zero bytes, at which a plain C string
    // would end.
    return std::string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

CXML_ElementNode* Child(CXML_ElementNode& parent, const char* tag) {
    auto* child = new CXML_ElementNode(tag);
    // The parent owns the child from here on; the pointer returned is only for filling it in and
    // must not be deleted.
    parent.AddChildElement(child);
    return child;
}

TEST(XmlWriter, WritesAProfileCharacterForCharacter) {
    CXML_ElementNode root("WatermarkSettings");
    root.SetAttrFloat("version", 1.0f);
    CXML_ElementNode* markup = Child(root, "TextMarkup");
    markup->SetAttrValue("name", FromU16(u"W"));
    markup->InsertTextContent(0, FromU16(u"Hi"));
    CXML_ElementNode* font = Child(*markup, "Font");
    font->SetAttrInteger("underline", 0);
    font->SetAttrFloat("size", 24.0f);
    font->SetAttrValue("name", FromU16(u"Arial"));
    CXML_ElementNode* color = Child(*markup, "Color");
    color->SetAttrInteger("r", 0);
    color->SetAttrInteger("g", 0);
    color->SetAttrInteger("b", 0);
    Child(*markup, "TextAlign")->SetAttrInteger("value", 1);
    // Negative numbers come out as their unsigned 32 bits: 4294967296 - 45 = 4294967251 in the
    // text below.
    Child(*markup, "Rotation")->SetAttrInteger("value", -45);
    Child(*markup, "Opacity")->SetAttrInteger("value", 100);
    Child(*markup, "Scale")->SetAttrInteger("value", 50);
    CXML_ElementNode* range = Child(*markup, "PageRange");
    range->SetAttrInteger("type", 0);
    range->SetAttrInteger("subtype", 0);
    range->SetAttrInteger("from", 1);
    range->SetAttrInteger("to", 1);
    CXML_ElementNode* location = Child(*markup, "Location");
    location->SetAttrInteger("type", 4);
    location->SetAttrInteger("unit", 0);
    location->SetAttrFloat("horizvalue", 0.0f);
    location->SetAttrFloat("vertvalue", 0.0f);

    // Attributes keep the order in which they were set. A line break follows each finished element
    // but neither a start tag nor a text, so Hi stands right before the Font tag. Whole floats are
    // written without a decimal point: 24.0 gives 24.
    EXPECT_EQ(Output(root),
              "<WatermarkSettings version=\"1\"><TextMarkup name=\"W\">Hi"
              "<Font underline=\"0\" size=\"24\" name=\"Arial\"/>\r\n"
              "<Color r=\"0\" g=\"0\" b=\"0\"/>\r\n"
              "<TextAlign value=\"1\"/>\r\n"
              "<Rotation value=\"4294967251\"/>\r\n"
              "<Opacity value=\"100\"/>\r\n"
              "<Scale value=\"50\"/>\r\n"
              "<PageRange type=\"0\" subtype=\"0\" from=\"1\" to=\"1\"/>\r\n"
              "<Location type=\"4\" unit=\"0\" horizvalue=\"0\" vertvalue=\"0\"/>\r\n"
              "</TextMarkup>\r\n"
              "</WatermarkSettings>\r\n");
}

TEST(XmlWriter, ParsedElementWritesBackNormalised) {
    XmlTree tree = ParseText("<a x=\"1\" y='2'/>");
    ASSERT_TRUE(tree);
    // Single quotes turn into double ones, and the line break after the element is added by the
    // writer.
    EXPECT_EQ(Output(*tree), "<a x=\"1\" y=\"2\"/>\r\n");
}

struct EscapeCase {
    const char* name;
    std::u16string value;
    const char* attribute;  // the value written as an attribute
    const char* text;       // the value written as a text child
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlWriterEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(XmlWriterEscaping, WritesValueAndText) {
    const EscapeCase& c = GetParam();
    CXML_ElementNode element("e");
    element.SetAttrValue("v", FromU16(c.value));
    EXPECT_EQ(Output(element), std::string("<e v=\"") + c.attribute + "\"/>\r\n");

    // A second element holds the text child, so that each form of the value is checked alone.
    CXML_ElementNode parent("e");
    parent.InsertTextContent(0, FromU16(c.value));
    EXPECT_EQ(Output(parent), std::string("<e>") + c.text + "</e>\r\n");
}

// In text a space stays plain only after a character that is not a space: " a  b" gets a reference
// for the first space and for the second of the pair. A > becomes a reference in text only after
// two closing brackets, so in ]]>]>]]]> the middle one stays. Quotes are escaped in attributes
// only, and control characters in text only.
const EscapeCase kEscapeCases[] = {
    {"Markup", u"<&>\"'", "&lt;&amp;>&quot;'", "&lt;&amp;>\"'"},
    {"Spaces", u" a  b", " a  b", "&#x20;a &#x20;b"},
    {"SpaceRun", u"a   ", "a   ", "a &#x20;&#x20;"},
    {"ControlCharacters", u"\t\n\r\x01\x1F", "\t\n\r\x01\x1F", "&#x09;&#x0A;&#x0D;&#x01;&#x1F;"},
    {"CDataEndInText", u"]]>]>]]]>", "]]>]>]]]>", "]]&gt;]>]]]&gt;"},
    {"Utf8", u"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"HighSurrogateBeforeEscapeDropped", u"a\xD83D<b", "a&lt;b", "a&lt;b"},
    {"UnpairedHighSurrogateDropsNextUnit", u"\xD83D" u"AB", "B", "B"},
    {"LoneLowSurrogate", u"\xDE00", "\xED\xB8\x80", "\xED\xB8\x80"},
    {"TrailingHighSurrogateDropped", u"x\xD83D", "x", "x"},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, XmlWriterEscaping, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(XmlWriter, UnitZeroIsAByteInAttributesAndAReferenceInText) {
    CXML_ElementNode element("e");
    // The explicit length 3 keeps the zero unit; built from the pointer alone, the string would
    // end after a.
    element.SetAttrValue("v", FromU16(std::u16string(u"a\0b", 3)));
    element.InsertTextContent(0, FromU16(std::u16string(u"a\0b", 3)));
    // The expected text is 25 bytes long with its zero byte: 11 for the start tag, 8 for the text,
    // 4 for the end tag and 2 for the line break.
    EXPECT_EQ(Output(element), std::string("<e v=\"a\0b\">a&#x00;b</e>\r\n", 25));
}

TEST(XmlWriter, CDataEndIsEscapedAcrossTextChildren) {
    CXML_ElementNode element("e");
    // The brackets count across neighbouring text children: "a]]" then ">b]" gives ]]&gt; although
    // neither child holds the whole sequence. After c the lone > stays plain.
    for (const char16_t* text : {u"a]]", u">b]", u"]>c", u">"}) {
        element.InsertTextContent(element.CountChildren(), FromU16(text));
    }
    // Brackets inside a CDATA section do not count for the text behind it, so the last > is
    // written plain.
    element.InsertTextContent(element.CountChildren(), FromU16(u"]]"), true);
    element.InsertTextContent(element.CountChildren(), FromU16(u">"));
    EXPECT_EQ(Output(element), "<e>a]]&gt;b]]&gt;c><![CDATA[]]]]>></e>\r\n");
}

TEST(XmlWriter, CDataIsUtf8AndCannotEndEarly) {
    CXML_ElementNode element("e");
    element.InsertTextContent(0, FromU16(u"a]]>b\u00E9<&"), true);
    // The section is closed after ]] and a new one opened before the >, so the sequence never
    // stands whole in the content; < and & need no escape there.
    EXPECT_EQ(Output(element), "<e><![CDATA[a]]]]><![CDATA[>b\xC3\xA9<&]]></e>\r\n");
}

// Memory that runs out while writing never yields a damaged document: the n-th allocation
// fails for every n, and each result is the whole text or nothing.
TEST(XmlWriter, FailedAllocationGivesTheWholeTextOrNothing) {
    std::string profile = "<WatermarkSettings version=\"1\">";
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        profile += "<TextMarkup name=\"W\xC3\xA9 " + n + " &amp; &quot;q&quot;\">Line " + n +
                   "&#x0D;&#x0A;\xF0\x9F\x98\x80 &lt;" + n + "&gt;"
                   "<Font underline=\"0\" size=\"24.5\" name=\"Arial " + n + "\"/><Color r=\"" + n +
                   "\" g=\"0\" b=\"255\"/><Location type=\"4\" unit=\"0\" horizvalue=\"1.25\"/></TextMarkup>";
    }
    profile += "</WatermarkSettings>";
    XmlTree tree = ParseText(profile, true);
    ASSERT_TRUE(tree);
    for (int i = 0; i < tree->CountChildren(); ++i) {
        CXML_ElementNode* markup = tree->GetChildElement(i);
        // The appended sections hold from 0 to 49 x characters, so the documents' parts differ in
        // length, and each contains a CDATA end to split.
        markup->InsertTextContent(markup->CountChildren(), FromU16(u"c]]>\u00E9" + std::u16string(i, u'x')), true);
    }
    // Taken before the allocator scope opens, so no forced failure can touch the reference text.
    const std::string expected = Output(*tree);
    // Makes sure that the document really contains references, four-byte characters and split
    // sections before failures are tried on it.
    ASSERT_NE(expected.find("Line 49&#x0D;&#x0A;\xF0\x9F\x98\x80 &lt;49><Font"), std::string::npos);
    ASSERT_NE(expected.find("<![CDATA[c]]]]><![CDATA[>\xC3\xA9xxx"), std::string::npos);

    CKV_FailingAllocatorScope failing;
    Output(*tree);
    // The first run has no failure set and only counts the requests, which gives the range for n.
    const long requests = failing.Requests();
    ASSERT_GT(requests, 100);
    long empty = 0;
    for (long n = 1; n <= requests; ++n) {
        failing.FailAt(n);
        const std::string written = Output(*tree);
        if (written.empty()) {
            ++empty;
        } else {
            ASSERT_EQ(written, expected) << "allocation " << n << " of " << requests << " failed";
        }
    }
    // Without a single empty result the forced failures would not have reached the writer, and the
    // loop would prove nothing.
    EXPECT_GT(empty, 0);

    // The UTF-8 conversions the writer and the model use answer the same way.
    const CKV_WString wide = tree->GetChildElement(7)->GetTextContent(0);
    const CKV_BString utf8 = wide.ToUTF8();
    for (long n = 1; n <= 8; ++n) {
        // One failure is set for both conversions, so a larger n can pass ToUTF8 and hit the way
        // back.
        failing.FailAt(n);
        const CKV_BString bytes = wide.ToUTF8();
        EXPECT_TRUE(bytes.IsEmpty() || bytes == utf8) << "allocation " << n;
        const CKV_WString back = CKV_WString::FromUTF8(utf8.CStr(), utf8.GetLength());
        EXPECT_TRUE(back.IsEmpty() || ToU16(back) == ToU16(wide)) << "allocation " << n;
    }
}

TEST(XmlWriter, PrefixesAndChildOrder) {
    CXML_ElementNode root("p:r");
    root.SetAttrValue("q:k", FromU16(u"1"));
    root.AddChildElement(new CXML_ElementNode("c"));
    root.InsertTextContent(0, FromU16(u"t"));
    // Index 1 lies between the text just put at 0 and c, so the order written differs from the
    // order of the calls.
    root.InsertChildElement(1, new CXML_ElementNode("s:b"));
    EXPECT_EQ(Output(root), "<p:r q:k=\"1\">t<s:b/>\r\n<c/>\r\n</p:r>\r\n");
}

TEST(XmlWriter, DeepTreesAreWrittenAndDeletedWithoutRecursion) {
    // Deep enough that one stack frame per level would be likely to exhaust the stack, in writing
    // as well as in deleting.
    const int depth = 200000;
    auto* root = new CXML_ElementNode("n");
    CXML_ElementNode* node = root;
    for (int i = 1; i < depth; ++i) {
        node = Child(*node, "n");
    }
    std::string expected;
    // Starts at 1 because the innermost of the elements has no children and is written as one
    // empty tag.
    for (int i = 1; i < depth; ++i) {
        expected += "<n>";
    }
    expected += "<n/>\r\n";
    for (int i = 1; i < depth; ++i) {
        expected += "</n>\r\n";
    }
    EXPECT_EQ(Output(*root), expected);
    // Part of the test: deleting the root has to take down the whole chain of children.
    delete root;
}

std::string OraclePath() {
    // KV_SOURCE_DIR must be a string literal set by the build, as it is joined to the path by
    // literal concatenation.
    return KV_SOURCE_DIR "/tests/kvcrt/xml_oracle.py";
}

// Our dump of a tree, with the CDATA marks dropped: other readers see CDATA as plain text.
std::string DumpAsPlainText(const CXML_ElementNode& tree) {
    std::string dump = DumpTree(&tree);
    std::string out;
    for (size_t i = 0; i < dump.size(); ++i) {
        // A mark stands between [ or , and the opening quote. Those characters are escaped inside
        // texts, so a ! that belongs to a text, as in "end!", is not taken for one.
        if (dump[i] == '!' && i + 1 < dump.size() && dump[i + 1] == '"' && (dump[i - 1] == '[' || dump[i - 1] == ',')) {
            continue;
        }
        out += dump[i];
    }
    return out;
}

TEST(XmlWriter, OutputIsWellFormedAndReadsBackInPython) {
    const bool haveXmllint = HaveCommand("xmllint");
    const bool havePython = HaveCommand("python3");
    // One of the two tools is enough; each check below runs only if its own tool is there.
    if (!haveXmllint && !havePython) {
        GTEST_SKIP() << "neither xmllint nor python3 installed";
    }
    CXML_ElementNode root("WatermarkSettings");
    root.SetAttrFloat("version", 1.0f);
    const std::u16string texts[] = {
        u" leading and  double  spaces ", u"line\r\nbreak\ttab", u"<markup> & \"quotes\" 'apos' ]]>",
        u"]]> and ]]]>", u"\u00E9\u20AC\u4E2D\U0001F600", u"&#x0D;&#x0A; stored break",
    };
    int i = 0;
    for (const std::u16string& text : texts) {
        CXML_ElementNode* markup = Child(root, "TextMarkup");
        markup->SetAttrValue("name", FromU16(u"W" + std::u16string(1, u'0' + i) + u" \"<&>' \u00E9"));
        markup->SetAttrInteger("index", -i);
        // Texts 3 and 4 go out as CDATA. The one with \r\n is a plain text child, because XML
        // readers turn a raw \r\n into \n and CDATA cannot hold a reference.
        markup->InsertTextContent(0, FromU16(text), i == 3 || i == 4);
        Child(*markup, "Font")->SetAttrValue("name", FromU16(u"\u5B8B\u4F53 Sans"));
        ++i;
    }
    std::string document = Output(root);
    std::string output;
    int exitCode = 0;
    if (haveXmllint) {
        // The error stream is merged into the output so that a failure shows xmllint's own
        // message.
        ASSERT_TRUE(RunCommand("xmllint --noout - 2>&1", document, output, exitCode));
        EXPECT_EQ(exitCode, 0) << output << "\n" << document;
    }
    if (havePython) {
        ASSERT_TRUE(RunCommand("python3 " + OraclePath() + " dump", document, output, exitCode));
        ASSERT_EQ(exitCode, 0) << document;
        EXPECT_EQ(output, DumpAsPlainText(root) + "\n");
    }
}

}  // namespace
