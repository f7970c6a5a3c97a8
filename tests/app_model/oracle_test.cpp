// What the model writes, read by independent readers: Python's xml.etree for profile files,
// base64 and zlib for deployed values.
#include "kvcodec/codec_registry.h"
#include "kvmodel/kv_profile_files.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_module.h"
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Reads the profile file of argv[1] and checks every value against what the test set.
const char kProfileReader[] = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "WatermarkSettings" and root.attrib == {"version": "1"}, root
def signed(text): return (int(text) + 2**31) % 2**32 - 2**31
marks = list(root)
assert [m.tag for m in marks] == ["TextMarkup"] * 2, marks
first, second = marks
assert first.attrib["name"] == "W\u00e4sser <&\"> \u2713", first.attrib
assert first.text == "  Line 1&#x0D;&#x0A;Line 2 \u4e2d", repr(first.text)
assert [c.tag for c in first] == ["Font", "Color", "TextAlign", "Rotation", "Opacity", "Scale", "PageRange", "Location"]
font = first.find("Font")
assert list(font.attrib) == ["underline", "size", "name"]
assert (font.get("underline"), float(font.get("size")), font.get("name")) == ("1", 10.5, "DejaVu Sans")
color = first.find("Color")
assert [int(color.get(k)) for k in "rgb"] == [0x12, 0x34, 0x56]
assert [signed(first.find(t).get("value")) for t in ("TextAlign", "Rotation", "Opacity", "Scale")] == [2, -45, 30, 0]
rng = first.find("PageRange")
assert list(rng.attrib) == ["type", "pages", "subtype", "from", "to"] and rng.get("pages") == "1,3-5", rng.attrib
assert [int(rng.get(k)) for k in ("type", "subtype", "from", "to")] == [2, 1, 3, 9]
loc = first.find("Location")
assert list(loc.attrib) == ["type", "unit", "horizvalue", "vertvalue"]
assert (int(loc.get("type")), int(loc.get("unit")), float(loc.get("horizvalue")), float(loc.get("vertvalue"))) == (8, 2, 1.25, 1234.57)
assert second.attrib["name"] == "" and second.text is None
assert second.find("PageRange").get("pages") is None
print("ok")
)PY";

// Writes two marks through the model and lets kProfileReader judge the file. The script's literals
// mirror the setters below, so a changed value has to be changed in both places; the first failed
// assert ends Python with a nonzero status.
TEST(ProfileOracle, PythonReadsTheWrittenProfileToTheSameValues) {
    CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
    markup.SetName(u"W\u00e4sser <&\"> \u2713");
    // The script expects the character references for CR and LF as literal text even after XML
    // parsing, and the two leading blanks must survive as well.
    markup.SetText(u"  Line 1\r\nLine 2 \u4e2d");
    markup.SetFontName(u"DejaVu Sans");
    markup.SetFontSize(10.5f);
    markup.SetUnderline(1);
    // Red sits in the lowest byte: 0x563412 is read back as r 0x12, g 0x34, b 0x56.
    markup.SetColor(0x563412);
    markup.SetTextAlign(2);
    // The script folds integers into the signed 32-bit range, so -45 passes whether the file says
    // -45 or 4294967251.
    markup.SetRotation(-45);
    markup.SetOpacity(30);
    markup.SetScale(0);
    markup.SetPageRangeType(2);
    markup.SetPages(u"1,3-5");
    markup.SetPageSubtype(1);
    markup.SetPageFromTo(3, 9);
    markup.SetLocationType(8);
    markup.SetUnit(2);
    // The second distance comes back as 1234.57, which is 1234.5678 at six significant digits.
    markup.SetDistances(1.25f, 1234.5678f);
    ASSERT_TRUE(markup.AppendCurrent());
    // Starting from the first document's text makes the second mark join a document that was
    // serialised and parsed again, so the script sees both marks in order.
    CKVWatermarkMarkupParse second(markup.GetDocumentText());
    second.SetName(u"");
    second.SetText(u"");
    // With type 0 and no pages set, the script requires the pages attribute to be absent, not
    // merely empty.
    second.SetPageRangeType(0);
    ASSERT_TRUE(second.AppendCurrent());

    ScopedTempDir dir;
    const std::u16string path = U16((dir.Path() / "p.xml").string());
    const CKV_WString document = second.GetDocumentText();
    // The length is in bytes, two for each UTF-16 unit, and leaves out the terminating zero.
    ASSERT_EQ(WriteUnicodeFile(path, KV_CREATE_NEW, document.CStr(), 2 * document.GetLength()), KV_S_OK);
    std::string output;
    EXPECT_EQ(RunPython(kProfileReader, Narrow(path), output), 0) << output;
}

// Decodes the Base64 value of argv[1] and compares the inflated bytes with the UTF-16LE text
// of the profile file argv[2] (without its byte-order mark), followed by argv[3] zero bytes.
const char kValueDecoder[] = R"PY(
import base64, sys, zlib
value = open(sys.argv[1], "rb").read()
assert value == base64.b64encode(base64.b64decode(value, validate=True)), "not canonical base64"
stream = base64.b64decode(value)
assert stream[0] == 0x78, stream[:2]
expected = open(sys.argv[2], "rb").read()[2:] + b"\0" * int(sys.argv[3])
assert zlib.decompress(stream) == expected
print("ok")
)PY";

// Encoding needs the codec module to be registered with the PDF module. TearDown goes in reverse:
// the PDF registry was handed the codecs, so it is destroyed before them.
class DeploymentEncoding : public ::testing::Test {
protected:
    void SetUp() override {
        m_pCodecs = CCodec_ModuleRegistry::Create();
        ASSERT_NE(m_pCodecs, nullptr);
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_pCodecs);
    }
    void TearDown() override {
        CPDF_ModuleRegistry::Destroy();
        CCodec_ModuleRegistry::Destroy(m_pCodecs);
    }
    CCodec_ModuleRegistry* m_pCodecs = nullptr;
};

// The same text goes two ways, plainly into p.xml and encoded into a value file. kValueDecoder
// undoes the encoding with Python's own libraries and compares the two, so the model's encoder is
// not checked by its own decoder.
TEST_F(DeploymentEncoding, PythonDecodesTheValueToTheProfileText) {
    CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
    markup.SetName(u"Confidential \u00e9");
    markup.SetText(u"$CURRENTUSER$\r\n$DATE$");
    ASSERT_TRUE(markup.AppendCurrent());
    const CKV_WString document = markup.GetDocumentText();

    ScopedTempDir dir;
    const fs::path profile = dir.Path() / "p.xml";
    ASSERT_EQ(WriteUnicodeFile(U16(profile.string()), KV_CREATE_NEW, document.CStr(), 2 * document.GetLength()),
              KV_S_OK);
    // The deployed value leaves the terminating zero out; the encoded export keeps it.
    for (int zeros : {0, 2}) {
        CKV_WString value;
        // With zeros at 2 the length reaches over the UTF-16 terminator that follows the text,
        // which is why the script appends that many zero bytes to what it expects.
        ASSERT_TRUE(EncodeForDeployment(reinterpret_cast<const uint8_t*>(document.CStr()),
                                        2 * document.GetLength() + zeros, value));
        const fs::path valueFile = dir.Path() / ("value" + std::to_string(zeros));
        // A Base64 value is pure ASCII, so Narrow loses nothing. No line end is added, as the
        // script compares the whole file with the canonical encoding.
        std::ofstream(valueFile, std::ios::binary) << Narrow(U16(value));
        std::string output;
        EXPECT_EQ(RunPython(kValueDecoder, valueFile.string() + " " + profile.string() + " " + std::to_string(zeros),
                            output),
                  0)
            << output;
    }
}

// A null pointer is accepted together with length 0, and the result is a complete encoded stream,
// not an empty string.
TEST_F(DeploymentEncoding, EmptyInputIsTheEmptyStream) {
    CKV_WString value;
    ASSERT_TRUE(EncodeForDeployment(nullptr, 0, value));
    EXPECT_EQ(U16(value), u"eJwDAAAAAAE=");
}

// Uses TEST and not the fixture, so no codec module is registered here. The call has to return
// false and leave the output as it was.
TEST(DeploymentWithoutCodecs, NothingIsEncodedAndTheTextStays) {
    CKV_WString value(u"kept");
    // The four bytes are the UTF-16LE units of "ab"; the zero that the literal adds itself is not
    // counted.
    EXPECT_FALSE(EncodeForDeployment(reinterpret_cast<const uint8_t*>("a\0b\0"), 4, value));
    EXPECT_EQ(U16(value), u"kept");
}

}  // namespace
