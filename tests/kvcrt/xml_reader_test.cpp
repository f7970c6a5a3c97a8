// The XML reader: syntax rules as a table, trees compared with Python's XML package, nesting
// limit, end position. Every document is read whole and in blocks of 1, 2 and 7 bytes.
#include "xml_test_support.h"
#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The document is a std::string so that a row can carry a zero byte, as UnitZeroByte does. tree is
// the text DumpTree must give, "null" standing for a document without a usable root.
struct ReaderCase {
    const char* name;
    std::string document;
    bool keepWhitespace;
    const char* tree;
};

// gtest finds this through argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlReaderRules : public testing::TestWithParam<ReaderCase> {};

TEST_P(XmlReaderRules, BuildsTheTree) {
    const ReaderCase& c = GetParam();
    ParseResult result = ParseEveryWay(c.document, c.keepWhitespace);
    EXPECT_EQ(result.dump, c.tree);
    EXPECT_TRUE(result.sameForAllBlockSizes) << result.mismatch;
}

using namespace std::string_literals;

const ReaderCase kReaderCases[] = {
    // Elements and attributes.
    {"BothQuoteKinds", R"(<a x="1" y='2'/>)", false, R"(a{x="1" y="2"}[])"},
    {"PrefixesOfTagAndAttribute", R"(<p:a p:k="v"/>)", false, R"(p:a{p:k="v"}[])"},
    {"PrefixIsTheSegmentBeforeTheLastColon", R"(<a:b:c/>)", false, R"(b:c{}[])"},
    {"LaterAttributeReplacesEqualName", R"(<a x="1" x="2"/>)", false, R"(a{x="2"}[])"},
    {"AttributeWithoutPrefixMatchesAnyPrefix", R"(<a p:x="1" x="2"/>)", false, R"(a{p:x="2"}[])"},
    {"PrefixedAttributeDoesNotMatchUnprefixed", R"(<a x="1" p:x="2"/>)", false, R"(a{x="1" p:x="2"}[])"},
    {"AttributeWithoutValueIsDropped", R"(<a x />)", false, R"(a{}[])"},
    {"AttributeWithoutValueEndsTheAttributes", R"(<a x y="1"/>)", false, "null"},
    {"WhitespaceAroundEquals", "<a x \t=\n '1'\t/>", false, R"(a{x="1"}[])"},
    {"AttributeValueTakenAsItComes", "<a v=\"x&lt;y<z&#9;\tw>\n\"/>", false,
     R"(a{v="x<y<z\u0009\u0009w>\u000A"}[])"},
    {"AttributeValueEntities", R"(<a v="&quot;&apos;&amp;&gt;"/>)", false, R"(a{v="\u0022'&>"}[])"},
    {"AttributeThatCannotBeWrittenBackIsDropped", R"(<a :="1" :7="2" p:="3" p:8="4" :k="5"/>)", false,
     R"(a{p:8="4" k="5"}[])"},
    {"UnquotedValueMakesTheRootMalformed", R"(<a x=1/>)", false, "null"},
    {"MalformedRoot", R"(<a #/>)", false, "null"},
    {"EmptyRootName", R"(< a/>)", false, "null"},
    {"NameMayStartWithAnyNameCharacter", R"(<1-.x/>)", false, R"(1-.x{}[])"},
    {"RootEndTag", R"(</a>)", false, "null"},
    {"NoStartTag", "just text", false, "null"},
    {"EmptyDocument", "", false, "null"},
    {"EndTagNameIsNotCompared", R"(<a><b/></c>)", false, R"(a{}[b{}[]])"},
    {"MixedContent", R"(<r>a<b>c</b>d</r>)", false, R"(r{}["a",b{}["c"],"d"])"},
    {"MalformedChildIsDroppedAndTextGoesOn", R"(<r><b#>t</r>)", false, R"(r{}[">t"])"},
    {"LessThanWithoutName", R"(<r>x<</r>)", false, R"(r{}["x"])"},
    {"EndTagWithSpaces", "<r>x</r \n>tail", false, R"(r{}["x"])"},
    {"AnythingAfterTheRootIsIgnored", R"(<a/><b/>)", false, R"(a{}[])"},
    // Documents cut short keep what was read.
    {"CutInAttributeValue", R"(<r a="1"><b x="2" y=")", false, R"(r{a="1"}[b{x="2" y=""}[]])"},
    {"CutAfterAttributeName", R"(<r a)", false, R"(r{}[])"},
    {"CutInText", R"(<r><b>inner)", false, R"(r{}[b{}["inner"]])"},
    {"CutAfterLessThan", R"(<r>t<)", false, R"(r{}["t"])"},
    // Whitespace.
    {"TrailingWhitespaceDropped", "<r>  x  </r>", false, R"(r{}["x"])"},
    {"TrailingWhitespaceKept", "<r>  x  </r>", true, R"(r{}["x  "])"},
    {"WhitespaceBetweenElements", "<r>\n  <a/>\n\t<b/>\r\n</r>", false, R"(r{}[a{}[],b{}[]])"},
    {"LeadingWhitespaceAlwaysSkipped", "<r> a <b/> c </r>", true, R"(r{}["a ",b{}[],"c "])"},
    {"ControlBytesCountAsWhitespace", "<r>\x01\x1Fx\xFE\xFF</r>", false, R"(r{}["x"])"},
    {"SpaceFromReferenceIsNotSkippedButTrimmed", "<r>&#x20;a&#32;</r>", false, R"(r{}[" a"])"},
    // Entity and character references.
    {"PredefinedEntities", "<r>a &lt; b&gt;&amp;&apos;&quot;</r>", false, R"(r{}["a < b>&'\u0022"])"},
    {"UnknownEntityGivesUnitZero", "<r>&#x41;&zz;&#66;</r>", false, R"(r{}["A\u0000B"])"},
    {"EmptyEntityGivesUnitZero", "<r>a&;b</r>", false, R"(r{}["a\u0000b"])"},
    {"AstralReferenceGivesSurrogatePair", "<r>&#x1F600;&#128512;</r>", false,
     R"(r{}["\uD83D\uDE00\uD83D\uDE00"])"},
    {"ReferenceAboveUnicodeAddsNothing", "<r>a&#x110000;b</r>", false, R"(r{}["ab"])"},
    {"ReferenceValueWraps", "<r>&#4294967361;</r>", false, R"(r{}["A"])"},
    {"NonDigitsInReferenceIgnored", "<r>&#x4g1;&#6z5;</r>", false, R"(r{}["AA"])"},
    {"UpperCaseXIsNoHexMark", "<r>&#X41;</r>", false, R"x(r{}[")"])x"},
    {"UnterminatedEntityRunsToTheEnd", "<r>a &amp b</r>", true, R"(r{}["a \u0000"])"},
    {"TrailingUnitZeroIsTrimmed", "<r>a &amp b</r>", false, R"(r{}["a"])"},
    // Comments, processing instructions, CDATA and declarations.
    {"PrologSkipped", R"(<?xml version="1.0"?><!-- c --><r>text</r>)", false, R"(r{}["text"])"},
    {"InstructionEndsAtFirstMark", "<?pi ?" "?><r/>", false, R"(r{}[])"},
    {"CommentInPrologMayHoldTags", "<!-- <x/> --><r/>", false, R"(r{}[])"},
    {"DeclarationInPrologSkipsToCommentEnd", "<!DOCTYPE r><r/>", false, "null"},
    {"DeclarationFollowedByComment", "<!DOCTYPE r><!-- --><r/>", false, R"(r{}[])"},
    {"InstructionInContentKeepsText", "<r>a<?pi x?> b</r>", false, R"(r{}["ab"])"},
    {"CommentInContentDropsTextBeforeIt", "<r>a<!-- c --> b</r>", false, R"(r{}["b"])"},
    {"CommentWithDashes", "<r><!--->x-->y</r>", false, R"(r{}["y"])"},
    {"ShortCommentOpener", "<r><!-->b-->c</r>", false, R"(r{}["c"])"},
    {"CDataSkippedWithContent", "<r><![CDATA[x<y>]]></r>", false, R"(r{}[])"},
    {"CDataWithBracketsInside", "<r><![CDATA[a]]]]>b</r>", false, R"(r{}["b"])"},
    {"DeclarationInContent", "<r>a<!ELEMENT r ANY>b</r>", false, R"(r{}["b"])"},
    {"TerminatorMissing", "<r>a<!-- never closed</r>", false, R"(r{}[])"},
    {"GreaterThanInText", "<r>a]]>b</r>", false, R"(r{}["a\u005D\u005D>b"])"},
    // UTF-8.
    {"Utf8Text", "<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</r>", false, R"(r{}["\u00E9\u20AC\uD83D\uDE00"])"},
    {"Utf8Names", "<\xC3\xA9t\xC3\xA9 \xC3\xBC=\"1\"/>", false, "\xC3\xA9t\xC3\xA9{\xC3\xBC=\"1\"}[]"},
    {"ReferenceAbandonsUnfinishedSequence", "<r>\xE2\x82&#65;\xAC</r>", false, R"(r{}["A"])"},
    {"UnitZeroByte", "<r>a\0b</r>"s, false, R"(r{}["a\u0000b"])"},
};

// The names become part of the test names, so gtest requires each to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, XmlReaderRules, testing::ValuesIn(kReaderCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(XmlReader, EndPositionIsWhereReadingStopped) {
    // The end lies just behind the '>' that closes the root: in the third document 8 bytes of
    // prolog, 9 of start tag and 5 of end tag make 22, and the line break after it is not counted.
    // If the root does not close or there is none, it is the document's length.
    const struct {
        std::string document;
        uint32_t end;
    } cases[] = {
        {"<a/>trailing", 4},
        {"<a>x</a>rest", 8},
        {"<?xml?>\n<a x='1'></a >\r\n", 22},
        {"<a>x", 4},
        {"none", 4},
    };
    for (const auto& c : cases) {
        ParseResult result = ParseEveryWay(c.document);
        EXPECT_EQ(result.endPos, c.end) << c.document;
        EXPECT_TRUE(result.sameForAllBlockSizes) << result.mismatch;
    }
}

TEST(XmlReader, GetAttrValueWithEmptyPrefixFindsPrefixedAttribute) {
    XmlTree tree = ParseText("<p:a p:k=\"v\"/>");
    ASSERT_TRUE(tree);
    CKV_WString value;
    // An empty prefix matches whatever prefix the attribute has, while a given one must be equal,
    // so "p" finds it and "q" does not.
    EXPECT_TRUE(tree->GetAttrValue("", "k", value));
    EXPECT_EQ(ToU16(value), u"v");
    EXPECT_TRUE(tree->GetAttrValue("p", "k", value));
    EXPECT_FALSE(tree->GetAttrValue("q", "k", value));
}

// Follows first children in a loop, so the depth costs no stack, and counts the starting element
// as 1. A text as child 0 gives no element and ends the walk as well.
int ChainDepth(const CXML_ElementNode* element, const CXML_ElementNode** deepest) {
    int depth = 1;
    while (element->GetChildElement(0)) {
        element = element->GetChildElement(0);
        depth++;
    }
    *deepest = element;
    return depth;
}

TEST(XmlReader, ElementsBeyondTheNestingLimitAreDroppedWithTheirContent) {
    // Has to stay large enough for the root plus 300 levels to exceed KV_XML_MAX_DEPTH, or nothing
    // would be dropped.
    const int nesting = 300;
    std::string document = "<r>";
    for (int i = 0; i < nesting; ++i) {
        document += "<a k='v'>";
    }
    document += "deep<leaf/>";
    for (int i = 0; i < nesting; ++i) {
        document += "</a>";
    }
    document += "<b/>after</r>";
    ParseResult result = ParseEveryWay(document);
    ASSERT_TRUE(result.tree);
    EXPECT_TRUE(result.sameForAllBlockSizes) << result.mismatch;

    const CXML_ElementNode* deepest = nullptr;
    EXPECT_EQ(ChainDepth(result.tree.get(), &deepest), KV_XML_MAX_DEPTH);
    // The text and the leaf belong to dropped elements, so they must not turn up as children of
    // the deepest one that was kept.
    EXPECT_EQ(deepest->CountChildren(), 0);
    // Reading goes on in the root once the dropped elements are closed.
    ASSERT_EQ(result.tree->CountChildren(), 3);
    // Child 0 is the chain of a elements. That b comes next in the root shows that end tags of
    // dropped elements were counted too; otherwise they would have closed kept elements, and the
    // root itself, too early.
    EXPECT_EQ(result.tree->GetChildElement(1)->GetTag(), "b");
    EXPECT_EQ(ToU16(result.tree->GetTextContent(2)), u"after");
}

TEST(XmlReader, HugeNestingNeitherRecursesNorKeepsTheDepth) {
    std::string document;
    // No end tags follow, so this also relies on documents cut short keeping what was read. A
    // reader that called itself for each level would need 200000 stack frames.
    for (int i = 0; i < 200000; ++i) {
        document += "<a>";
    }
    XmlTree tree = ParseText(document);
    ASSERT_TRUE(tree);
    const CXML_ElementNode* deepest = nullptr;
    EXPECT_EQ(ChainDepth(tree.get(), &deepest), KV_XML_MAX_DEPTH);
}

TEST(XmlReader, ManyAttributesFollowTheMatchingRule) {
    // Past a few attributes the reader finds them through an index: the result must be what
    // setting them one by one on an element gives.
    std::string document = "<e";
    CXML_ElementNode expected("e");
    for (int i = 0; i < 200; ++i) {
        // Gives 37 local names, without a prefix for multiples of 4 and with p0 to p2 otherwise: 5
        // becomes p2:n5. That is at most 148 different names for 200 attributes, so repeats are
        // certain, such as n0 for both 0 and 148.
        std::string name = (i % 4 == 0 ? "" : "p" + std::to_string(i % 3) + ":") + "n" + std::to_string(i % 37);
        std::string value = std::to_string(i);
        document += " " + name + "='" + value + "'";
        expected.SetAttrValue(CKV_BStringView(name.data(), static_cast<int>(name.size())),
                              FromU16(std::u16string(value.begin(), value.end())));
    }
    document += "/>";
    ParseResult result = ParseEveryWay(document);
    EXPECT_EQ(result.dump, DumpTree(&expected));
    // Guards against the repeats leaving so few attributes that the index would not be put to the
    // test.
    EXPECT_GT(expected.CountAttrs(), 40);
}

std::string OraclePath() {
    return KV_SOURCE_DIR "/tests/kvcrt/xml_oracle.py";
}

TEST(XmlReader, MatchesPythonOnGeneratedDocuments) {
    if (!HaveCommand("python3")) {
        GTEST_SKIP() << "python3 not installed";
    }
    std::string output;
    int exitCode = 0;
    // A true result says that the command ran, not that it succeeded, so the exit code is checked
    // separately.
    ASSERT_TRUE(RunCommand("python3 " + OraclePath() + " generate 300 20261219", "", output, exitCode));
    ASSERT_EQ(exitCode, 0);
    std::istringstream lines(output);
    std::string line;
    int documents = 0;
    while (std::getline(lines, line)) {
        // Each line holds a document in hex, a tab and the expected dump. Hex keeps line breaks
        // and tabs in a document from splitting the line.
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        std::string document = KV_TestFromHex(line.substr(0, tab));
        ParseResult result = ParseEveryWay(document);
        EXPECT_EQ(result.dump, line.substr(tab + 1)) << document;
        EXPECT_TRUE(result.sameForAllBlockSizes) << document << "\n" << result.mismatch;
        documents++;
    }
    // Without this count, output that is empty or cut short would pass, since the loop would
    // simply compare less.
    EXPECT_EQ(documents, 300);
}

}  // namespace
