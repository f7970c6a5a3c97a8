/*
 * Checks how a profile's XML text, the index of its current watermark and the fields of one
 * watermark work together. Setters change only the fields; AppendCurrent and ReplaceCurrent write
 * them into the text, and SetCurrent, SelectByName and RestoreDocument load them from it. A field
 * that was set but not stored is therefore lost at the next load. The tests build small documents,
 * run these steps and compare the resulting text, count, index or fields, often through a second
 * object so that the values must come from the text.
 */
#include "kvmodel/kv_watermark_markup.h"
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <vector>

#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_xml.h"

namespace {

// Must stay above kExampleProfile, which is built from it: namespace-scope objects of one source
// file are initialised in the order they are written.
const std::u16string kDeclaration = u"<?xml version=\"1.0\"?>";

// The example profile: one watermark W, text Hi, Arial 24, black, centred, -45 degrees,
// opacity 100, scale 50, all pages (from 1 to 1), centred on the page.
const std::u16string kExampleProfile =
    kDeclaration +
    u"<WatermarkSettings version=\"1\"><TextMarkup name=\"W\">Hi"
    u"<Font underline=\"0\" size=\"24\" name=\"Arial\"/>\r\n"
    u"<Color r=\"0\" g=\"0\" b=\"0\"/>\r\n"
    u"<TextAlign value=\"1\"/>\r\n"
    u"<Rotation value=\"4294967251\"/>\r\n"
    u"<Opacity value=\"100\"/>\r\n"
    u"<Scale value=\"50\"/>\r\n"
    u"<PageRange type=\"0\" subtype=\"0\" from=\"1\" to=\"1\"/>\r\n"
    u"<Location type=\"4\" unit=\"0\" horizvalue=\"0\" vertvalue=\"0\"/>\r\n"
    u"</TextMarkup>\r\n</WatermarkSettings>\r\n";

// A profile with watermarks of the given names (every other value missing).
std::u16string ProfileOf(std::initializer_list<std::u16string> names, const std::u16string& extra = u"") {
    // Names and extra go into the text unescaped, so callers must pass text that is already valid
    // XML. Extra lands before the first watermark.
    std::u16string text = kDeclaration + u"<WatermarkSettings version=\"1\">" + extra;
    for (const auto& name : names) {
        text += u"<TextMarkup name=\"" + name + u"\"/>";
    }
    return text + u"</WatermarkSettings>";
}

// The length is passed along with the pointer, and cast because size() is wider than int.
CKV_WString W(const std::u16string& text) {
    return CKV_WString(text.c_str(), static_cast<int>(text.size()));
}

// Sets just the fields and stores nothing. Underline, colour, opacity, scale, page range type,
// unit and distances are left at the defaults of a new object, so a changed default also breaks
// the exact comparison with kExampleProfile.
void SetExampleFields(CKVWatermarkMarkupParse& markup) {
    markup.SetName(u"W");
    markup.SetText(u"Hi");
    markup.SetFontName(u"Arial");
    markup.SetFontSize(24);
    markup.SetTextAlign(1);
    markup.SetRotation(-45);
    markup.SetPageFromTo(1, 1);
    markup.SetLocationType(4);
}

TEST(MarkupModel, NewObjectHoldsTheDefaults) {
    CKVWatermarkMarkupParse markup;
    // Starting at -1 lets the sum further down show an output that was never written: with the
    // others at 0, it would pull the sum below 0.
    int from = -1, to = -1;
    float h = -1, v = -1, hp = -1, vp = -1;
    markup.GetPageFromTo(from, to);
    markup.GetDistances(h, v);
    markup.GetDistancesInPoints(hp, vp);
    EXPECT_TRUE(markup.GetDocumentText().IsEmpty());
    // Without any document the object still counts one watermark, at index 0. An empty profile, in
    // contrast, counts none.
    EXPECT_EQ(markup.GetCount(), 1);
    EXPECT_EQ(markup.GetCurrent(), 0);
    EXPECT_TRUE(markup.GetName().IsEmpty() && markup.GetText().IsEmpty() && markup.GetFontName().IsEmpty() &&
                markup.GetPages().IsEmpty());
    EXPECT_EQ(markup.GetFontSize(), 24.0f);
    EXPECT_EQ(markup.GetUnderline(), 0);
    EXPECT_EQ(markup.GetTextAlign(), 0);
    EXPECT_EQ(markup.GetScale(), 50);
    EXPECT_EQ(markup.GetRotation(), 0);
    EXPECT_EQ(markup.GetOpacity(), 100);
    EXPECT_EQ(markup.GetLocationType(), 3);
    EXPECT_EQ(markup.GetColor(), 0u);
    EXPECT_EQ(markup.GetUnit(), 0);
    EXPECT_EQ(markup.GetPageRangeType(), 0);
    EXPECT_EQ(markup.GetPageSubtype(), 0);
    EXPECT_EQ(from + to + h + v + hp + vp, 0);
    EXPECT_TRUE(markup.IsValid());
}

// The empty root is a self-closed tag with a line break after it but none after the declaration.
// It is valid although it holds no watermark.
TEST(MarkupModel, NewProfileIsTheEmptyRootWithVersionOne) {
    const CKV_WString document = CKVWatermarkMarkupParse::NewProfileDocument();
    EXPECT_EQ(U16(document), kDeclaration + u"<WatermarkSettings version=\"1\"/>\r\n");
    CKVWatermarkMarkupParse markup(document);
    EXPECT_TRUE(markup.IsValid());
    EXPECT_EQ(markup.GetCount(), 0);
}

// The first append must open the self-closed root into a start and end tag and make the new
// watermark current. The rotation of -45 is written as an unsigned 32-bit number: 4294967296 - 45
// = 4294967251.
TEST(MarkupModel, AppendingToANewProfileWritesTheExampleExactly) {
    CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
    SetExampleFields(markup);
    ASSERT_TRUE(markup.AppendCurrent());
    EXPECT_EQ(U16(markup.GetDocumentText()), kExampleProfile);
    EXPECT_EQ(markup.GetCount(), 1);
    EXPECT_EQ(markup.GetCurrent(), 0);

    int bytes = 0;
    const CKV_WString element = markup.GetCurrentMarkupText(&bytes);
    // The expected piece runs up to the root's end tag, so it includes the line break after the
    // watermark's own end tag. The size reported beside it is in bytes, two for each UTF-16 unit.
    const std::u16string expected = kExampleProfile.substr(kExampleProfile.find(u"<TextMarkup"),
                                                           kExampleProfile.find(u"</WatermarkSettings>") -
                                                               kExampleProfile.find(u"<TextMarkup"));
    EXPECT_EQ(U16(element), expected);
    EXPECT_EQ(bytes, 2 * element.GetLength());
}

// The constructor already loads the first watermark, so the fields can be read without a call of
// SetCurrent.
TEST(MarkupModel, ReadsTheExampleBackToItsValues) {
    CKVWatermarkMarkupParse markup(W(kExampleProfile));
    ASSERT_TRUE(markup.IsValid());
    EXPECT_EQ(U16(markup.GetName()), u"W");
    EXPECT_EQ(U16(markup.GetText()), u"Hi");
    EXPECT_EQ(U16(markup.GetFontName()), u"Arial");
    EXPECT_EQ(markup.GetFontSize(), 24.0f);
    EXPECT_EQ(markup.GetTextAlign(), 1);
    EXPECT_EQ(markup.GetRotation(), -45);
    EXPECT_EQ(markup.GetLocationType(), 4);
    EXPECT_EQ(markup.GetScale(), 50);
    EXPECT_EQ(markup.GetOpacity(), 100);
    int from = 0, to = 0;
    markup.GetPageFromTo(from, to);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, 1);
    // Stored again unchanged, the document is the same text.
    ASSERT_TRUE(markup.ReplaceCurrent());
    EXPECT_EQ(U16(markup.GetDocumentText()), kExampleProfile);
}

// Puts each form in place of the ten digits of the example's rotation. Reading takes an optional
// minus and the digits up to the first other character, so 12abc gives 12, while x7 and +3 give 0.
// Values wrap at 32 bits: 4294967251 is -45 and 4294967296 is 0.
TEST(MarkupModel, NumberFormsOfHandEditedDocuments) {
    struct Case {
        std::u16string value;
        int rotation;
    } cases[] = {
        {u"4294967251", -45}, {u"-45", -45}, {u"12abc", 12}, {u"", 0}, {u"x7", 0}, {u"4294967296", 0}, {u"+3", 0},
    };
    for (const auto& c : cases) {
        std::u16string text = kExampleProfile;
        text.replace(text.find(u"4294967251"), 10, c.value);
        CKVWatermarkMarkupParse markup(W(text));
        EXPECT_EQ(markup.GetRotation(), c.rotation) << Narrow(c.value);
    }
}

// A value missing from a document reads as zero, not as the default of a new object: opacity 0
// instead of 100, scale 0 instead of 50, location type 0 instead of 3. The root is accepted
// without its version too.
TEST(MarkupModel, MissingAttributesAndElementsReadAsZeroOrEmpty) {
    CKVWatermarkMarkupParse markup(W(kDeclaration + u"<WatermarkSettings><TextMarkup/></WatermarkSettings>"));
    ASSERT_TRUE(markup.IsValid());
    EXPECT_EQ(markup.GetCount(), 1);
    EXPECT_TRUE(markup.GetName().IsEmpty() && markup.GetText().IsEmpty() && markup.GetFontName().IsEmpty());
    EXPECT_EQ(markup.GetFontSize(), 0.0f);
    EXPECT_EQ(markup.GetOpacity(), 0);
    EXPECT_EQ(markup.GetScale(), 0);
    EXPECT_EQ(markup.GetLocationType(), 0);
}

TEST(MarkupModel, LineBreaksAreHeldAsTheLiteralAndEscapedInTheDocument) {
    CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
    markup.SetText(u"A\r\nB\r\r\n\nC");
    EXPECT_EQ(U16(markup.GetText()), u"A\r\nB\r\r\n\nC");
    ASSERT_TRUE(markup.AppendCurrent());
    const std::u16string document = U16(markup.GetDocumentText());
    // A CR LF pair is stored as the literal characters of two references, whose ampersands are
    // escaped in turn, whereas a lone CR or LF becomes a plain reference. The text splits into A,
    // pair, B, lone CR, pair, lone LF, C: in CR CR LF the second CR belongs to the pair.
    EXPECT_NE(document.find(u">A&amp;#x0D;&amp;#x0A;B&#x0D;&amp;#x0D;&amp;#x0A;&#x0A;C<Font"), std::u16string::npos)
        << Narrow(document);
    // A second object has to take the text from the document, as the first still holds the string
    // that was set.
    CKVWatermarkMarkupParse reread(W(document));
    EXPECT_EQ(U16(reread.GetText()), u"A\r\nB\r\r\n\nC");
}

// Blanks and tabs at the end are dropped by the cycle, those at the start are kept. Markup
// characters and a character outside the 16-bit range come back unchanged.
TEST(MarkupModel, TextSurvivesAStoreAndReadCycleExceptTrailingBlanks) {
    struct Case {
        std::u16string set, read;
    } cases[] = {
        {u"", u""}, {u"  lead", u"  lead"}, {u"trail \t ", u"trail"}, {u"a<b&c>\"d", u"a<b&c>\"d"}, {u"\u00e9\u4e2d\U0001F600", u"\u00e9\u4e2d\U0001F600"},
    };
    for (const auto& c : cases) {
        CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
        markup.SetText(W(c.set));
        ASSERT_TRUE(markup.AppendCurrent());
        CKVWatermarkMarkupParse reread(markup.GetDocumentText());
        EXPECT_EQ(U16(reread.GetText()), c.read) << Narrow(c.set);
        // An empty text leaves nothing between the start tag and the Font element.
        if (c.set.empty()) {
            EXPECT_NE(U16(markup.GetDocumentText()).find(u"<TextMarkup name=\"\"><Font"), std::u16string::npos);
        }
    }
}

// The root's name is compared without regard to case and without its namespace prefix, but it must
// match in full: a missing final s is refused. Watermarks under another root do not help.
TEST(MarkupModel, RootNameDecidesValidity) {
    struct Case {
        std::u16string text;
        bool valid;
    } cases[] = {
        {u"<watermarksettings/>", true},     {u"<ns:WATERMARKSETTINGS/>", true}, {u"<WatermarkSetting/>", false},
        {u"<Other><TextMarkup/></Other>", false}, {u"", false},                     {u"no markup", false},
    };
    for (const auto& c : cases) {
        CKVWatermarkMarkupParse markup(W(kExampleProfile));
        // The fields hold the example before each parse. The accepted roots here contain no
        // watermark, so nothing is loaded from them either and the same checks fit every case.
        markup.ParseMarkup(W(c.text));
        EXPECT_EQ(markup.IsValid(), c.valid) << Narrow(c.text);
        // A refused document leaves the fields as they were.
        EXPECT_EQ(U16(markup.GetName()), u"W");
        EXPECT_EQ(markup.GetRotation(), -45);
    }
    // Being refused sticks to the object: even the complete example, parsed afterwards, does not
    // make it valid. A new object is needed for another document.
    CKVWatermarkMarkupParse markup(W(u"<x/>"));
    markup.ParseMarkup(W(kExampleProfile));
    EXPECT_FALSE(markup.IsValid());  // never valid again
}

TEST(MarkupModel, SelectByNameFindsTheFirstMatchOrEndsOnTheLast) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"One", u"Two", u"two", u"Three"})));
    ASSERT_EQ(markup.GetCount(), 4);
    // Case is ignored, so Two and two both match and the first of them, index 1, is taken.
    markup.SelectByName(u"TWO");
    EXPECT_EQ(markup.GetCurrent(), 1);
    EXPECT_EQ(U16(markup.GetName()), u"Two");
    // Without a match the search ends with the last watermark loaded, so the index alone does not
    // tell a caller that the name was missing; the name has to be compared.
    markup.SelectByName(u"none");
    EXPECT_EQ(markup.GetCurrent(), 3);
    EXPECT_EQ(U16(markup.GetName()), u"Three");
}

// With two watermarks the valid indexes are 0 and 1. Index 2 is ignored, and both the index and
// the loaded fields stay.
TEST(MarkupModel, LoadingAnIndexBeyondTheCountChangesNothing) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B"})));
    markup.SetCurrent(1);
    EXPECT_EQ(U16(markup.GetName()), u"B");
    markup.SetCurrent(2);
    EXPECT_EQ(markup.GetCurrent(), 1);
    EXPECT_EQ(U16(markup.GetName()), u"B");
}

// The list goes from A B C to A B2 C, then A B2 C D, then A B2 C, and ends as B2 C.
TEST(MarkupModel, EditsKeepTheWatermarksInOrder) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B", u"C"})));
    markup.SetCurrent(1);
    markup.SetName(u"B2");
    ASSERT_TRUE(markup.ReplaceCurrent());
    EXPECT_EQ(markup.GetCount(), 3);
    EXPECT_EQ(markup.GetCurrent(), 1);

    // The current watermark is the middle one, yet the new one goes to the end of the list and
    // becomes current, index 3.
    markup.SetName(u"D");
    ASSERT_TRUE(markup.AppendCurrent());
    EXPECT_EQ(markup.GetCount(), 4);
    EXPECT_EQ(markup.GetCurrent(), 3);

    markup.SetCurrent(3);
    ASSERT_TRUE(markup.RemoveCurrent());  // the last: the new last becomes current
    EXPECT_EQ(markup.GetCurrent(), 2);
    EXPECT_EQ(U16(markup.GetName()), u"C");
    markup.SetCurrent(0);
    ASSERT_TRUE(markup.RemoveCurrent());  // the first: its follower takes its place
    EXPECT_EQ(markup.GetCurrent(), 0);
    EXPECT_EQ(U16(markup.GetName()), u"B2");

    const std::vector<std::u16string> expected = {u"B2", u"C"};
    for (int i = 0; i < markup.GetCount(); ++i) {
        markup.SetCurrent(i);
        EXPECT_EQ(U16(markup.GetName()), expected[i]);
    }
}

// With no watermark left the index is -1 and the root is self-closed again, but the fields keep
// the removed values. Replacing and removing need a current watermark and return false without
// one.
TEST(MarkupModel, RemovingTheOnlyWatermarkKeepsItsValues) {
    CKVWatermarkMarkupParse markup(W(kExampleProfile));
    ASSERT_TRUE(markup.RemoveCurrent());
    EXPECT_EQ(markup.GetCount(), 0);
    EXPECT_EQ(markup.GetCurrent(), -1);
    EXPECT_EQ(U16(markup.GetName()), u"W");
    EXPECT_EQ(markup.GetRotation(), -45);
    EXPECT_EQ(U16(markup.GetDocumentText()), kDeclaration + u"<WatermarkSettings version=\"1\"/>\r\n");
    EXPECT_FALSE(markup.RemoveCurrent());
    EXPECT_FALSE(markup.ReplaceCurrent());
}

// Indexes count the TextMarkup elements only: A is 0 and B is 1, although text and a Note come
// before them. An edit that used the position among all children would hit the wrong element.
TEST(MarkupModel, OtherChildrenOfTheRootAreNeitherCountedNorEdited) {
    // A hand-edited profile with a comment-like element and text before the watermarks.
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B"}, u"note<Note name=\"N\"/>")));
    ASSERT_TRUE(markup.IsValid());
    EXPECT_EQ(markup.GetCount(), 2);
    EXPECT_EQ(U16(markup.GetName()), u"A");
    markup.SetCurrent(1);
    EXPECT_EQ(U16(markup.GetName()), u"B");
    markup.SetName(u"B2");
    ASSERT_TRUE(markup.ReplaceCurrent());
    markup.SetCurrent(0);
    ASSERT_TRUE(markup.RemoveCurrent());
    EXPECT_EQ(markup.GetCount(), 1);
    EXPECT_EQ(U16(markup.GetName()), u"B2");
    const std::u16string document = U16(markup.GetDocumentText());
    EXPECT_NE(document.find(u"<Note name=\"N\"/>"), std::u16string::npos) << Narrow(document);
    EXPECT_EQ(document.find(u"name=\"A\""), std::u16string::npos) << Narrow(document);
}

// Reading all names must leave the index and the loaded fields alone, so it can be done in the
// middle of an edit. A refused document gives an empty list.
TEST(MarkupModel, NamesComeInOrderWithoutMovingTheCurrentWatermark) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B", u"C"}, u"note<Note name=\"N\"/>")));
    markup.SetCurrent(1);
    std::vector<std::u16string> names;
    for (const CKV_WString& name : markup.GetNames()) {
        names.push_back(U16(name));
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(markup.GetCurrent(), 1);
    EXPECT_EQ(U16(markup.GetName()), u"B");
    EXPECT_TRUE(CKVWatermarkMarkupParse(W(u"<x/>")).GetNames().empty());
}

TEST(MarkupModel, ReadsAfterAnEditComeFromTheStoredText) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B"})));
    markup.SelectByName(u"B");
    markup.SetName(u"Renamed");
    markup.SetText(u"trail \t ");
    ASSERT_TRUE(markup.ReplaceCurrent());
    // The fields still hold what was set; a read gives what the stored text holds.
    EXPECT_EQ(U16(markup.GetText()), u"trail \t ");
    // This load replaces the fields, so the blanks dropped in storing are now gone from the text
    // as well.
    markup.SelectByName(u"renamed");
    EXPECT_EQ(markup.GetCurrent(), 1);
    EXPECT_EQ(U16(markup.GetText()), u"trail");
    ASSERT_EQ(markup.GetNames().size(), 2u);
    EXPECT_EQ(U16(markup.GetNames()[1]), u"Renamed");
    // The fields still hold the name Renamed, so the append makes A, Renamed, Renamed. Removing
    // index 0 leaves two equal names; the model accepts duplicates.
    markup.SetText(u"x");
    ASSERT_TRUE(markup.AppendCurrent());
    markup.SetCurrent(0);
    ASSERT_TRUE(markup.RemoveCurrent());
    ASSERT_EQ(markup.GetNames().size(), 2u);
    EXPECT_EQ(U16(markup.GetNames()[0]), u"Renamed");
    EXPECT_EQ(U16(markup.GetName()), u"Renamed");
}

// Restoring takes the earlier text and the earlier index together, as the text does not record
// which watermark was current. The fields are loaded again too: the name is B, not the D that was
// set for the append.
TEST(MarkupModel, RestoringPutsBackTheDocumentAndItsCurrentWatermark) {
    CKVWatermarkMarkupParse markup(W(ProfileOf({u"A", u"B", u"C"})));
    markup.SetCurrent(1);
    const CKV_WString before = markup.GetDocumentText();
    markup.SetName(u"D");
    ASSERT_TRUE(markup.AppendCurrent());
    ASSERT_EQ(markup.GetCount(), 4);
    markup.RestoreDocument(before, 1);
    EXPECT_EQ(U16(markup.GetDocumentText()), U16(before));
    EXPECT_EQ(markup.GetCount(), 3);
    EXPECT_EQ(markup.GetCurrent(), 1);
    EXPECT_EQ(U16(markup.GetName()), u"B");
    // Back to an empty profile: no watermark to read.
    CKVWatermarkMarkupParse single(W(ProfileOf({u"A"})));
    const CKV_WString empty = CKVWatermarkMarkupParse::NewProfileDocument();
    // An empty profile has no current watermark, hence the index -1, the same value GetCurrent
    // gives after the only watermark is removed.
    single.RestoreDocument(empty, -1);
    EXPECT_EQ(single.GetCount(), 0);
    EXPECT_TRUE(single.IsValid());
}

TEST(MarkupModel, BrokenSurrogatesReadAsTheCoreUtf8WriterWritesThem) {
    // The x after D83D also ends the hex escape; a letter such as b right behind it would be read
    // as one more digit.
    const std::u16string names[] = {
        u"\U0001F600 pair", u"a\xD83Dxb", u"lone \xDE00 low", u"\xDBFF\xDFFF", u"end \xD800",
    };
    for (const std::u16string& name : names) {
        const std::u16string document = ProfileOf({name});
        CKVWatermarkMarkupParse markup(W(document));
        ASSERT_TRUE(markup.IsValid());
        // The same document through the core's converter and reader.
        const CKV_BString utf8 = UTF8_EncodeWide(document.c_str(), static_cast<int>(document.size()));
        // The expected name is taken by a second route, encoding to UTF-8 and parsing that, so no
        // replacement for a broken half is written out here. The caller owns the parsed root and
        // deletes it once the attribute has been read into expected.
        CXML_ElementNode* root = CXML_ElementNode::Parse(utf8.GetPtr(), utf8.GetLength());
        ASSERT_NE(root, nullptr);
        CKV_WString expected;
        root->GetElement(CKV_BStringView(), "TextMarkup")->GetAttrValue(CKV_BStringView(), "name", expected);
        delete root;
        EXPECT_EQ(U16(markup.GetName()), U16(expected)) << Narrow(U16(expected));
    }
}

// Only type 2 carries a page list. For types 0 and 1 the list that was set is neither written nor
// kept: GetPages is empty after the append.
TEST(MarkupModel, PageListIsWrittenAndReadOnlyForTheListType) {
    for (int type : {0, 1, 2}) {
        CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
        markup.SetPageRangeType(type);
        markup.SetPages(u"1,3-5");
        ASSERT_TRUE(markup.AppendCurrent());
        const std::u16string document = U16(markup.GetDocumentText());
        EXPECT_EQ(document.find(u"pages=\"1,3-5\" subtype=") != std::u16string::npos, type == 2) << type;
        EXPECT_EQ(markup.GetPages().IsEmpty(), type != 2) << type;
    }
    std::u16string text = kExampleProfile;
    // Replaces the eight characters of the type attribute, giving a list that does not belong to
    // type 1. Loading must then clear the field, leaving neither 7 from the document nor old from
    // the setter.
    text.replace(text.find(u"type=\"0\" subtype"), 8, u"type=\"1\" pages=\"7\"");
    CKVWatermarkMarkupParse markup(W(text));
    markup.SetPages(u"old");
    markup.SetCurrent(0);
    EXPECT_EQ(markup.GetPageRangeType(), 1);
    EXPECT_TRUE(markup.GetPages().IsEmpty());
}

// One unit is 72 points for unit 0, 1 for units 1 and 5, 72 / 2.54 for unit 2, 72 / 25.4 for unit
// 3 and 12 for unit 4. The negated vertical value shows that the sign is kept and the two
// distances are not swapped.
TEST(MarkupModel, DistancesInPoints) {
    struct Case {
        int unit;
        float value, points;
    } cases[] = {
        {0, 1, 72}, {1, 50, 50}, {2, 2.54f, 72}, {3, 25.4f, 72}, {4, 1, 12}, {5, 7.5f, 7.5f}, {2, 1, 72.0f / 2.54f},
    };
    for (const auto& c : cases) {
        CKVWatermarkMarkupParse markup;
        markup.SetUnit(c.unit);
        markup.SetDistances(c.value, -c.value);
        float h = 0, v = 0;
        markup.GetDistancesInPoints(h, v);
        EXPECT_FLOAT_EQ(h, c.points) << c.unit;
        EXPECT_FLOAT_EQ(v, -c.points) << c.unit;
    }
    CKVWatermarkMarkupParse markup;
    // In unit 0 these give 1 * 72 = 72 and 2 * 72 = 144 points, which the unknown unit must not
    // reset to zero.
    markup.SetDistances(1, 2);  // inches
    markup.SetUnit(9);          // unknown: the points stay
    float h = 0, v = 0;
    markup.GetDistancesInPoints(h, v);
    EXPECT_EQ(h, 72.0f);
    EXPECT_EQ(v, 144.0f);
}

// The top byte is dropped, so 0xFF123456 becomes 0x123456. Red is the lowest byte: 0x0000FF is
// written as r 255, g 0, b 0.
TEST(MarkupModel, ColorIsExchangedAsColorref) {
    CKVWatermarkMarkupParse markup;
    markup.SetColor(0xFF123456u);
    EXPECT_EQ(markup.GetColor(), 0x123456u);
    ASSERT_EQ(markup.GetCount(), 1);
    CKVWatermarkMarkupParse profile(CKVWatermarkMarkupParse::NewProfileDocument());
    profile.SetColor(0x0000FFu);
    ASSERT_TRUE(profile.AppendCurrent());
    EXPECT_NE(U16(profile.GetDocumentText()).find(u"<Color r=\"255\" g=\"0\" b=\"0\"/>"), std::u16string::npos);
}

}  // namespace
