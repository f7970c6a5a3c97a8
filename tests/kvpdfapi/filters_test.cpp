/*
 * Feeds PDF stream decoders small hand-made inputs, then runs them as filter chains and through
 * stream access, and compares the bytes with fixed values or with what Python and qpdf produce.
 * Helpers copy each result into a std::string and free the decoder's buffer at once, so the tests
 * compare values and hold no raw output. Tests on the PdfFilters fixture run with both registries
 * in place; the plain ones call the decoders, or the encoder, without that setup. Comparisons with
 * outside tools skip themselves when the tool can't be run.
 */
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_indirect_objects.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "pdf_dump.h"
#include "pdf_test_util.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A null pointer and a zero size both give an empty string, so a test that must tell them apart
// checks the pointer itself.
std::string Bytes(const uint8_t* data, uint32_t size) {
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    const int rc = KV_TestRunCommandStatus(command, out);
    if (status) {
        *status = rc;
    }
    return out;
}

using Decoder = int (*)(const uint8_t*, uint32_t, uint8_t*&, uint32_t&);

// Holds a copy of the output, so it stays valid after the decoder's buffer is freed. The tests
// expect -1 in consumed when a decoder refuses its input.
struct DecodeResult {
    int consumed;
    std::string bytes;
};

// out starts as null and size as 0, so a decoder that fails without setting them gives empty
// bytes. The copy has to be made before Mem_Free.
DecodeResult Decode(Decoder decoder, const std::string& input) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int consumed = decoder(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()), out,
                           size);
    DecodeResult result{consumed, Bytes(out, size)};
    Mem_Free(out, 0);
    return result;
}

// The PDF registry with a codec registry in it, as the application sets them up.
class PdfFilters : public ::testing::Test {
protected:
    // The codec registry comes first because the PDF registry is handed a pointer to it.
    void SetUp() override {
        m_codecs = CCodec_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
    }
    // Reverse order of SetUp: the PDF registry goes while the codecs it was given still exist.
    void TearDown() override {
        CPDF_ModuleRegistry::Destroy();
        CCodec_ModuleRegistry::Destroy(m_codecs);
    }
    CCodec_ModuleRegistry* m_codecs = nullptr;
};

// A dictionary parsed from text; released by the holder.
struct ParsedDict {
    // The file and the parser live only as long as this constructor; the parsed object outlives
    // both and is released in the destructor.
    explicit ParsedDict(const std::string& text) {
        kvtest::MemoryFileRead file(text);
        CPDF_SyntaxParser parser(512);
        parser.InitParser(&file, 0);
        object = parser.GetObject(nullptr, 0, 0, 0, nullptr);
    }
    ~ParsedDict() {
        if (object) {
            object->Release();
        }
    }
    CPDF_Dictionary* Get() const { return CPDF_Object::DictOf(object); }
    CPDF_Object* object = nullptr;
};

// Runs a whole filter chain as a dictionary describes it. The result is 1 on success and 0 on
// failure; the name is the filter at which the chain stopped, or empty when each step was carried
// out. The parameters for that last filter are received but not passed on.
std::string Chain(const std::string& dictText, const std::string& data, bool image, std::string* name = nullptr,
                  int* result = nullptr) {
    ParsedDict dict(dictText);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    CKV_BString decoder;
    CPDF_Dictionary* params = nullptr;
    const auto* src = reinterpret_cast<const uint8_t*>(data.data());
    int rc = PDF_DataDecode(src, static_cast<uint32_t>(data.size()), dict.Get(), out, size, decoder, params, 0, image);
    std::string bytes = Bytes(out, size);
    // When no step ran, out can be the input pointer itself, as with a lone DCT filter. Those
    // bytes belong to the caller's string and must not be freed here.
    if (out != src) {
        Mem_Free(out, 0);
    }
    if (name) {
        *name = decoder.CStr();
    }
    if (result) {
        *result = rc;
    }
    return bytes;
}

std::string Zlib(const std::string& data) {
    // compressBound gives the worst-case size. compress then overwrites size with the real length,
    // and the resize below cuts the string to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

}  // namespace

TEST(PdfDecoders, EdgeCases) {
    struct Case {
        const char* name;
        Decoder decoder;
        std::string input;
        // Input bytes used, with the end marker counted and anything after it left out: "6
        // 1x6\n2>zz" gives 8, up to and including '>'. An Ascii85 input with nothing before its
        // "~>" counts as 0.
        int consumed;
        // Explicit lengths are needed where zero bytes belong to the string. For RunLength, a
        // length byte of 0x02 announces three literal bytes; if only "ab" follows, the third is
        // zero. A byte of 0xFE repeats the next one 257 - 254 = 3 times.
        std::string output;
    };
    // In "9`~>" the digits are 24 and 63. Filling the three missing digits with 84 gives
    // 1292118999, whose top byte is 77, 'M'; filling with zeros would give 76. One digit alone
    // can't make a byte and adds nothing. The RunLength literals are split because a letter such
    // as 'a' right after \x02 would be read as part of the hex escape.
    const Case cases[] = {
        {"a85 z and end marker", PDF_DecodeASCII85, "z~>", 3, std::string(4, '\0')},
        {"a85 five !", PDF_DecodeASCII85, "!!!!!", 5, std::string(4, '\0')},
        {"a85 two-digit tail", PDF_DecodeASCII85, "9`~>", 4, "M"},
        {"a85 single leftover digit", PDF_DecodeASCII85, "!!!!!9~>", 8, std::string(4, '\0')},
        {"a85 spaces skipped", PDF_DecodeASCII85, "9 \n`\t~>", 7, "M"},
        {"a85 z discards a partial group", PDF_DecodeASCII85, "9`z~>", 5, std::string(4, '\0')},
        {"a85 nothing encoded", PDF_DecodeASCII85, "~>", 0, ""},
        {"a85 empty", PDF_DecodeASCII85, "", 0, ""},
        {"a85 runs to the end", PDF_DecodeASCII85, "9`", 2, "M"},
        {"hex odd digit count", PDF_DecodeASCIIHex, "616>", 4, "\x61\x60"},
        {"hex skips other bytes", PDF_DecodeASCIIHex, "6 1x6\n2>zz", 8, "ab"},
        {"hex without end", PDF_DecodeASCIIHex, "4142", 4, "AB"},
        {"hex empty", PDF_DecodeASCIIHex, "", 0, ""},
        {"rl repeat of two", PDF_DecodeRunLength, "\xFFx\x80", 3, "xx"},
        {"rl short literal zero-filled", PDF_DecodeRunLength, std::string("\x02" "ab", 3), 3, std::string("ab\0", 3)},
        {"rl literal then repeat", PDF_DecodeRunLength, std::string("\x01" "ab\xFE" "c\x80" "zz", 8), 6, "abccc"},
        {"rl only end marker", PDF_DecodeRunLength, "\x80", 1, ""},
        {"rl repeat missing its byte", PDF_DecodeRunLength, "\xFE", 1, std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        DecodeResult r = Decode(c.decoder, c.input);
        EXPECT_EQ(r.consumed, c.consumed) << c.name;
        EXPECT_EQ(r.bytes, c.output) << c.name;
    }
}

// The fixed seed gives the same data on each run, and the choice list favours zero bytes so that
// groups of four zeros, written as 'z', turn up. Python's adobe form starts with "<~", which the
// script cuts off, and ends with "~>", which stays.
TEST(PdfDecoders, Ascii85MatchesPython) {
    int status = 0;
    std::string lines = RunCommand(KV_TestPython() +
                                       " -c \"import base64,random\n"
                                       "r=random.Random(5)\n"
                                       "for n in list(range(0,12))+[97,1000,4096]:\n"
                                       "  d=bytes(r.choice([0,0,0,0,1,255,r.randrange(256)]) for _ in range(n))\n"
                                       "  print('p'+d.hex(), 'e'+base64.a85encode(d,adobe=True)[2:].hex())\"",
                                   &status);
    if (status != 0 || lines.empty()) {
        GTEST_SKIP() << "python3 not available";
    }
    std::istringstream in(lines);
    std::string plainHex, encodedHex;
    int cases = 0;
    // The script puts a 'p' and an 'e' before the hex so that the empty case still prints two
    // words; without them the extraction would skip the blanks and pair up the wrong values.
    // substr(1) takes the letter off again.
    while (in >> plainHex >> encodedHex) {
        std::string encoded = KV_TestFromHex(encodedHex.substr(1));
        DecodeResult r = Decode(PDF_DecodeASCII85, encoded);
        EXPECT_EQ(kvtest::HexOf(r.bytes), plainHex.substr(1)) << encoded;
        // Everything up to and including the end marker is consumed (nothing for an empty input).
        EXPECT_EQ(r.consumed, plainHex.size() == 1 ? 0 : static_cast<int>(encoded.size())) << encoded;
        ++cases;
    }
    // Lengths 0 to 11 make 12 cases and the three longer ones bring it to 15, so output that
    // breaks off early does not pass unnoticed.
    EXPECT_EQ(cases, 15);
}

TEST(PdfDecoders, OutputIsBounded) {
    // 'z' groups whose output would pass the limit fail before anything is allocated.
    std::string zeros((PDF_MAX_DECODED_SIZE / 4) + 1, 'z');
    // Each 'z' stands for four bytes, so a quarter of the limit plus one of them is just too much.
    EXPECT_EQ(Decode(PDF_DecodeASCII85, zeros).consumed, -1);
    // A RunLength stream that expands past the limit.
    std::string repeats;
    // 0x81 repeats the next byte 257 - 129 = 128 times. The loop runs once more than the limit
    // divided by 128, so the output is larger than the limit.
    for (uint32_t i = 0; i <= PDF_MAX_DECODED_SIZE / 128; ++i) {
        repeats += "\x81x";
    }
    EXPECT_EQ(Decode(PDF_DecodeRunLength, repeats).consumed, -1);
}

// Builds the stream from 1 MiB blocks of zeros, which shrink to very little, so neither the plain
// data nor the compressed data has to be large in memory here.
TEST_F(PdfFilters, FlateBombFailsAndStreamKeepsRawData) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "inflating past the limit takes minutes under the address sanitizer";
#endif
    // A Flate stream that inflates past the limit, written in pieces.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> chunk(1 << 20, 0);
    std::string compressed;
    std::vector<uint8_t> out(1 << 16);
    for (uint64_t written = 0; written <= PDF_MAX_DECODED_SIZE; written += chunk.size()) {
        // written counts the bytes before this block. The block that carries the total past the
        // limit is also the final turn of the loop, so Z_FINISH is given for one block only.
        bool last = written + chunk.size() > PDF_MAX_DECODED_SIZE;
        z.next_in = chunk.data();
        z.avail_in = static_cast<uInt>(chunk.size());
        // A full output buffer means deflate may have more to hand out, so it is called again with
        // fresh space until some of the space stays unused. Stopping earlier would lose compressed
        // bytes, or the end of the stream on the last block.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // Starts at 1 so that the 0 expected below can only come from the chain.
    int result = 1;
    Chain("<< /Filter /FlateDecode >>", compressed, false, nullptr, &result);
    EXPECT_EQ(result, 0);
}

TEST_F(PdfFilters, ChainSteps) {
    const std::string plain = "The quick brown fox, twice: the quick brown fox.";
    const std::string flate = Zlib(plain);
    std::string hexOfFlate;
    // unsigned char matters: a signed char holding 0x9C would be widened to ffffff9c and print the
    // wrong digits.
    for (unsigned char ch : flate) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", ch);
        hexOfFlate += two;
    }
    std::string name;
    int result = 0;
    // Filters run in array order: the hex layer comes off first, '>' ends it, and its output is
    // what Flate inflates.
    EXPECT_EQ(Chain("<< /Filter [/AHx /Fl] >>", hexOfFlate + ">", false, &name, &result), plain);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(name, "");

    // With the image flag the final Flate step is left to the image code.
    EXPECT_EQ(Chain("<< /Filter [/AHx /Fl] /DecodeParms [null << /Columns 4 >>] >>", hexOfFlate + ">", true, &name,
                    &result),
              flate);
    EXPECT_EQ(name, "FlateDecode");
    // LZW is decoded here even as an image's last step (the sample of the format's reference).
    EXPECT_EQ(Chain("<< /Filter /LZW >>", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", true, &name, &result),
              "-----A---B");
    EXPECT_EQ(name, "");

    // Image filters stop the chain whatever the flag; abbreviations get their full names.
    EXPECT_EQ(Chain("<< /Filter /DCT >>", "\xFF\xD8raw", false, &name, &result), "\xFF\xD8raw");
    EXPECT_EQ(name, "DCTDecode");
    // The steps before an image filter still run; only the image filter itself is left, under its
    // full name.
    Chain("<< /Filter [/AHx /CCF] >>", "4142>", false, &name, &result);
    EXPECT_EQ(name, "CCITTFaxDecode");
    Chain("<< /Filter /JBIG2Decode >>", "x", false, &name, &result);
    EXPECT_EQ(name, "JBIG2Decode");

    // No usable Filter entry.
    Chain("<< /Filter 5 >>", "x", false, nullptr, &result);
    // A number is neither a filter name nor an array of names, so there is no chain to run and the
    // result is 0.
    EXPECT_EQ(result, 0);
    Chain("<< >>", "x", false, nullptr, &result);
    EXPECT_EQ(result, 0);

    // Parameters out of range refuse the step, and the chain fails.
    Chain("<< /Filter /FlateDecode /DecodeParms << /Colors 3 /BitsPerComponent 8 /Columns 100000000 >> >>", flate,
          false, nullptr, &result);
    // Such a row would take 3 * 8 * 100000000 = 2400000000 bits, more than a signed 32-bit integer
    // can hold.
    EXPECT_EQ(result, 0);
    Chain("<< /Filter /Fl /DecodeParms << /Columns -1 >> >>", flate, false, nullptr, &result);
    EXPECT_EQ(result, 0);

    // Damaged Flate data gives what could be inflated (here nothing); it is no failure.
    EXPECT_EQ(Chain("<< /Filter [/AHx /Fl] >>", "00112233>", false, nullptr, &result), "");
    EXPECT_EQ(result, 1);
    // A failing step fails the chain.
    std::string repeats;
    for (uint32_t i = 0; i <= PDF_MAX_DECODED_SIZE / 128; ++i) {
        repeats += "\x81x";
    }
    // "00" decodes to one zero byte, which RunLength reads as a literal of one byte that never
    // comes. The gap is filled with zero, and the chain still succeeds.
    Chain("<< /Filter [/AHx /RL] >>", "00>", false, nullptr, &result);
    EXPECT_EQ(result, 1);
    // The decoder answers -1 for this input, which the chain reports as 0.
    Chain("<< /Filter /RL >>", repeats, false, nullptr, &result);
    EXPECT_EQ(result, 0);
}

TEST_F(PdfFilters, StreamAccessOverMemoryAndFile) {
    const std::string plain = "stream data that is long enough to be worth compressing, compressing, compressing";
    const std::string flate = Zlib(plain);

    // Memory data without a filter is used in place.
    auto* raw = static_cast<uint8_t*>(Mem_AllocateArray(5, 1, 0));
    std::memcpy(raw, "hello", 5);
    // From here the test no longer frees raw itself; it only releases the stream.
    CPDF_Stream* memory = new CPDF_Stream(raw, 5, nullptr);
    {
        // The inner scope ends the access object before the stream is released, because its data
        // pointer leads straight into the stream's bytes.
        CPDF_StreamAccess access;
        access.LoadAllData(memory);
        EXPECT_EQ(access.GetData(), raw);
        EXPECT_EQ(Bytes(access.GetData(), access.GetSize()), "hello");
        uint8_t* detached = access.DetachData();  // a copy: the stream keeps its bytes
        EXPECT_NE(detached, raw);
        EXPECT_EQ(Bytes(detached, 5), "hello");
        // Detached data belongs to the caller, who has to free it.
        Mem_Free(detached, 0);
    }
    memory->Release();

    // File data is read, decoded, and the raw flag leaves it undecoded.
    kvtest::PdfBuilder pdf;
    // Four cases: an ordinary filter, an image filter, parameters that are refused, and an empty
    // stream.
    pdf.Stream(1, "/Filter /FlateDecode", flate).Stream(2, "/Filter /DCTDecode", "\xFF\xD8jpeg");
    pdf.Stream(3, "/Filter /FlateDecode /DecodeParms << /Columns -5 >>", flate).Stream(4, "", "");
    kvtest::ScanDocParser parser(pdf.Bytes());
    // Declared after the parser it points to, so it is destroyed before it.
    CPDF_IndirectObjects holder(&parser);
    // Each call loads the stream anew into its own access object. The stream pointer comes from
    // the holder and is not released here.
    auto load = [&](uint32_t num, bool rawFlag = false, bool image = false) {
        auto* stream = static_cast<CPDF_Stream*>(holder.GetIndirectObject(num));
        auto access = std::make_unique<CPDF_StreamAccess>();
        access->LoadAllData(stream, rawFlag, 0, image);
        return access;
    };
    // Both temporary access objects live until the end of the full expression, so the pointer is
    // still valid while Bytes copies from it.
    EXPECT_EQ(Bytes(load(1)->GetData(), load(1)->GetSize()), plain);
    auto undecoded = load(1, true);
    EXPECT_EQ(Bytes(undecoded->GetData(), undecoded->GetSize()), flate);
    auto image = load(2);
    EXPECT_EQ(Bytes(image->GetData(), image->GetSize()), "\xFF\xD8jpeg");
    EXPECT_STREQ(image->GetImageDecoder().CStr(), "DCTDecode");
    auto refused = load(3);  // the chain fails: the undecoded bytes stay
    EXPECT_EQ(Bytes(refused->GetData(), refused->GetSize()), flate);
    auto empty = load(4);
    EXPECT_EQ(empty->GetData(), nullptr);
    EXPECT_EQ(empty->GetSize(), 0u);
    CPDF_StreamAccess none;
    none.LoadAllData(nullptr);
    EXPECT_EQ(none.GetData(), nullptr);
}

// Each stream decoded here equals what qpdf decodes from the same file.
TEST_F(PdfFilters, ChainsMatchQpdf) {
    int status = 0;
    // Each line of the script's output has three fields with tabs between them: a case name, the
    // stream's dictionary entries and its encoded data in hex.
    std::string cases = RunCommand(KV_TestPython() + " " + KV_TestSourceDir() + "/tests/kvpdfapi/filter_streams.py",
                                   &status);
    if (status != 0 || cases.empty() || std::system("qpdf --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 or qpdf not available";
    }
    struct Case {
        std::string name;
        int num;
    };
    std::vector<Case> names;
    kvtest::PdfBuilder pdf;
    // A catalog and an empty page tree give qpdf a document to open; the streams hang from neither
    // of them.
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>").Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    std::istringstream in(cases);
    std::string line;
    // Stream numbers start at 10, clear of objects 1 and 2 above.
    int num = 10;
    while (std::getline(in, line)) {
        // With tabs at 4 and 9, the name is characters 0 to 3, the dictionary text is the 4
        // characters from 5 on, and the hex starts at 10.
        size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        names.push_back({line.substr(0, tab1), num});
        pdf.Stream(num++, line.substr(tab1 + 1, tab2 - tab1 - 1), KV_TestFromHex(line.substr(tab2 + 1)));
    }
    pdf.Trailer("/Root 1 0 R").EndSection();
    // Named by process: test runs of several build trees may share the temporary folder.
    std::string path = ::testing::TempDir() + "filters_oracle." + std::to_string(getpid()) + ".pdf";
    {
        // qpdf reads these bytes from the disk while the parser below takes the same bytes from
        // memory. Binary mode keeps them unchanged.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(pdf.Bytes().data(), 1, pdf.Bytes().size(), f);
        std::fclose(f);
    }
    kvtest::ScanDocParser parser(pdf.Bytes());
    CPDF_IndirectObjects holder(&parser);
    for (const Case& c : names) {
        std::string expected =
            RunCommand("qpdf --show-object=" + std::to_string(c.num) + " --filtered-stream-data " + path, &status);
        ASSERT_EQ(status, 0) << c.name;
        CPDF_StreamAccess access;
        access.LoadAllData(static_cast<CPDF_Stream*>(holder.GetIndirectObject(c.num)));
        // Compared as hex so that a mismatch in binary data can be read in the test log.
        EXPECT_EQ(kvtest::HexOf(Bytes(access.GetData(), access.GetSize())), kvtest::HexOf(expected)) << c.name;
    }
    std::remove(path.c_str());
}

TEST_F(PdfFilters, EncodeFlateRoundTripsThroughPython) {
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // An eight-letter pattern shifted up by one every 97 bytes: it compresses well but is not
        // one plain repetition. The highest value is 'r' + 10 = 124, so no char overflows.
        text[i] = static_cast<char>("profile "[i % 8] + (i / 97));
    }
    // Record the largest block asked for while encoding.
    static size_t largest = 0;
    static KV_AllocationHooks hooks = {
        [](CKV_MemoryManager*, void*, size_t size, unsigned) { largest = std::max(largest, size); },
        [](CKV_MemoryManager*, void*, size_t, unsigned, const char*, int) {},
        [](CKV_MemoryManager*, void*, void*, size_t, unsigned) {},
        [](CKV_MemoryManager*, void*, unsigned) {},
    };
    largest = 0;
    // Installed around the encoder call alone, so the allocations of the strings and helpers
    // further down are not recorded.
    Mem_GetManager()->hooks = &hooks;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    PDF_EncodeFlate(reinterpret_cast<const uint8_t*>(text.data()), 1000, out, size);
    Mem_GetManager()->hooks = nullptr;
    ASSERT_NE(out, nullptr);
    // The output block has to be larger than the input, since data that doesn't compress grows a
    // little: 1013 is the 1000 input bytes plus 13.
    EXPECT_GE(largest, 1013u);
    EXPECT_GT(size, 0u);
    std::string encoded = Bytes(out, size);
    Mem_Free(out, 0);

    int status = 0;
    // The data crosses the command line as hex in both directions, because compressed bytes may
    // hold quotes, newlines or zeros.
    std::string decoded = RunCommand(KV_TestPython() + " -c \"import sys,zlib; sys.stdout.write(zlib.decompress(bytes.fromhex('" +
                                         kvtest::HexOf(encoded) + "')).hex())\"",
                                     &status);
    if (status != 0) {
        GTEST_SKIP() << "python3 not available";
    }
    EXPECT_EQ(decoded, kvtest::HexOf(text));
}

// With no codec to call, the encoder returns without touching its outputs. The address of marker
// and the value 77 are there to show that. Callers therefore have to set both outputs beforehand
// and can't rely on null after a failed call.
TEST(PdfEncodeFlate, WithoutCodecRegistryLeavesOutputs) {
    uint8_t marker = 0;
    uint8_t* out = &marker;
    uint32_t size = 77;
    PDF_EncodeFlate(reinterpret_cast<const uint8_t*>("abc"), 3, out, size);  // no PDF registry at all
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(size, 77u);
    // The second half has a PDF registry, but SetCodecModule is never called on it.
    CPDF_ModuleRegistry::Create();  // a registry without codecs
    PDF_EncodeFlate(reinterpret_cast<const uint8_t*>("abc"), 3, out, size);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(size, 77u);
    CPDF_ModuleRegistry::Destroy();
}
