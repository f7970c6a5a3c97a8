// The XML element tree: names, attribute matching and numbers, child lists.
#include "support/kv_failing_allocator.h"
#include "xml_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds small element trees and checks what the tree's own calls answer: how a name splits, which
// attribute a lookup finds, how numbers turn into text and back, and how the child list changes.
// Each test makes its own elements, so the tests share no state and need no order. Children made
// with new are handed to a parent, which owns them from then on.
TEST(XmlTree, QualifiedNamesSplitAtTheFirstColon) {
    // What follows the first colon stays whole, so p:a:b gives p and a:b. A leading colon leaves
    // the prefix empty, a trailing one the tag.
    const struct {
        const char* qualified;
        const char* prefix;
        const char* tag;
    } cases[] = {{"a", "", "a"}, {"p:a", "p", "a"}, {"p:a:b", "p", "a:b"}, {":a", "", "a"}, {"p:", "p", ""}};
    for (const auto& c : cases) {
        CXML_ElementNode element(c.qualified);
        EXPECT_EQ(element.GetPrefix(), c.prefix) << c.qualified;
        EXPECT_EQ(element.GetTag(), c.tag) << c.qualified;
        EXPECT_EQ(element.GetTagName(false), c.tag) << c.qualified;
    }
    CXML_ElementNode prefixed("p", "a");
    EXPECT_EQ(prefixed.GetTagName(true), "p:a");
    CXML_ElementNode plain("", "a");
    EXPECT_EQ(plain.GetTagName(true), "a");
}

TEST(XmlTree, AttributesMatchByNameAndGivenPrefix) {
    CXML_ElementNode element("e");
    element.SetAttrValue("p:k", FromU16(u"1"));
    element.SetAttrValue("k", FromU16(u"2"));  // empty prefix matches p:k
    element.SetAttrValue("q:k", FromU16(u"3"));  // a new attribute
    // Two and not three: the second call replaced the value of p:k and kept its prefix.
    ASSERT_EQ(element.CountAttrs(), 2);
    EXPECT_EQ(element.GetAttr(0)->m_Prefix, "p");
    EXPECT_EQ(ToU16(element.GetAttr(0)->m_Value), u"2");
    EXPECT_EQ(element.GetAttr(1)->m_Prefix, "q");
    EXPECT_EQ(element.GetAttr(2), nullptr);
    EXPECT_EQ(element.GetAttr(-1), nullptr);

    CKV_WString value = FromU16(u"untouched");
    // Both attributes fit an empty prefix; the first in the list answers, here p:k with 2.
    EXPECT_TRUE(element.GetAttrValue("", "k", value));
    EXPECT_EQ(ToU16(value), u"2");
    EXPECT_TRUE(element.GetAttrValue("q", "k", value));
    EXPECT_EQ(ToU16(value), u"3");
    // Set again so that a failed lookup, by prefix or by letter case, can be seen to leave the
    // output alone.
    value = FromU16(u"untouched");
    EXPECT_FALSE(element.GetAttrValue("r", "k", value));
    EXPECT_FALSE(element.GetAttrValue("", "K", value));
    EXPECT_EQ(ToU16(value), u"untouched");
}

TEST(XmlTree, IntegerAttributesKeepTheir32Bits) {
    // The text is the unsigned reading of the same 32 bits: -5 is written as 4294967296 - 5 =
    // 4294967291 and must read back as -5.
    const struct {
        int value;
        const char16_t* text;
    } cases[] = {{-5, u"4294967291"}, {-1, u"4294967295"}, {0, u"0"}, {2147483647, u"2147483647"},
                 {-2147483647 - 1, u"2147483648"}};
    for (const auto& c : cases) {
        CXML_ElementNode element("e");
        element.SetAttrInteger("v", c.value);
        CKV_WString text;
        ASSERT_TRUE(element.GetAttrValue("", "v", text));
        EXPECT_EQ(ToU16(text), c.text);
        int back = 12345;
        EXPECT_TRUE(element.GetAttrInteger("", "v", back));
        EXPECT_EQ(back, c.value);
    }
    CXML_ElementNode element("e");
    // A minus sign is read too, although SetAttrInteger itself does not write one.
    element.SetAttrValue("neg", FromU16(u"-45"));
    int value = 1;
    EXPECT_TRUE(element.GetAttrInteger("", "neg", value));
    EXPECT_EQ(value, -45);
    value = 1;
    EXPECT_FALSE(element.GetAttrInteger("", "missing", value));
    // Unlike GetAttrValue, a missing number overwrites the output, with 0.
    EXPECT_EQ(value, 0);
}

TEST(XmlTree, FloatAttributes) {
    CXML_ElementNode element("e");
    element.SetAttrFloat("a", 1234.5678f);
    element.SetAttrFloat("b", -2.5f);
    CKV_WString text;
    ASSERT_TRUE(element.GetAttrValue("", "a", text));
    // Six significant digits are kept, so 1234.5678 is rounded to 1234.57.
    EXPECT_EQ(ToU16(text), u"1234.57");
    float value = 1;
    EXPECT_TRUE(element.GetAttrFloat("", "b", value));
    // Exact comparison works here because -2.5 has an exact binary form and a short decimal one.
    EXPECT_EQ(value, -2.5f);
    value = 1;
    EXPECT_FALSE(element.GetAttrFloat("", "missing", value));
    EXPECT_EQ(value, 0.0f);
}

TEST(XmlTree, ChildListInsertFindAndRemove) {
    CXML_ElementNode root("r");
    root.AddChildElement(nullptr);
    root.InsertChildElement(0, nullptr);
    EXPECT_EQ(root.CountChildren(), 0);

    root.AddChildElement(new CXML_ElementNode("p:a"));     // a#0
    root.AddChildElement(new CXML_ElementNode("b"));
    root.InsertChildElement(0, new CXML_ElementNode("q:a"));  // a#0 now, p:a is a#1
    root.InsertTextContent(1, FromU16(u"text"));
    root.InsertTextContent(root.CountChildren(), FromU16(u"end"), true);
    EXPECT_EQ(DumpTree(&root), R"(r{}[q:a{}[],"text",p:a{}[],b{}[],!"end"])");

    EXPECT_EQ(root.GetElement("", "a", 0), root.GetChildElement(0));
    // GetElement counts matching elements only, GetChildElement counts every child: the text at 1
    // puts the second a at 2.
    EXPECT_EQ(root.GetElement("", "a", 1), root.GetChildElement(2));
    EXPECT_EQ(root.GetElement("p", "a", 0), root.GetChildElement(2));
    EXPECT_EQ(root.GetElement("", "a", 2), nullptr);
    EXPECT_EQ(root.GetElement("", "a", -1), nullptr);
    EXPECT_EQ(root.GetElement("r", "a", 0), nullptr);
    EXPECT_EQ(root.GetChildElement(1), nullptr);
    EXPECT_EQ(root.GetChildElement(2)->GetParent(), &root);

    EXPECT_EQ(ToU16(root.GetTextContent(1)), u"text");
    EXPECT_TRUE(root.GetTextContent(0).IsEmpty());
    EXPECT_TRUE(root.GetTextContent(-1).IsEmpty());
    EXPECT_TRUE(root.GetTextContent(5).IsEmpty());
    EXPECT_EQ(root.GetChildType(5), CXML_ElementNode::Invalid);

    root.RemoveChild(5);
    root.RemoveChild(-1);
    // The later children move down after a removal, so index 0 twice takes q:a and then the text.
    root.RemoveChild(0);
    root.RemoveChild(0);
    EXPECT_EQ(DumpTree(&root), R"(r{}[p:a{}[],b{}[],!"end"])");
}

// A long child list grows its storage geometrically: 100,000 children need few allocations.
TEST(XmlTree, LongChildListsGrowInFewSteps) {
    constexpr int kCount = 100000;
    std::vector<CXML_ElementNode*> children;
    for (int i = 0; i < kCount; ++i) {
        children.push_back(new CXML_ElementNode("c"));
    }
    CXML_ElementNode root("r");
    // Opened after the elements are made, so that only the requests of the adding loop are
    // counted.
    CKV_FailingAllocatorScope counting;
    for (CXML_ElementNode* child : children) {
        root.AddChildElement(child);
    }
    // Doubling from one slot passes 100,000 after 17 steps; growing by a fixed small amount would
    // break the limit.
    EXPECT_LT(counting.Requests(), 40);
    EXPECT_EQ(root.CountChildren(), kCount);
    EXPECT_EQ(root.GetChildElement(kCount - 1), children.back());
}

TEST(XmlTree, RemovingAChildDeletesItsSubtree) {
    // Leaks of the removed subtree would show under the sanitizers.
    XmlTree tree = ParseText("<r><a x='1'><b>t<c/></b></a><d/></r>");
    ASSERT_TRUE(tree);
    tree->RemoveChild(0);
    EXPECT_EQ(DumpTree(tree.get()), "r{}[d{}[]]");
}

}  // namespace
