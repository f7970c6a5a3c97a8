/*
 * Turns parsed PDF objects into JSON text and decoded stream data, and supplies the in-memory
 * readers, test cipher and sample files that exercise the parser. PdfValueJson recurses through
 * arrays and dictionaries, and for a stream calls PdfStreamData, which passes data still under an
 * image filter to a codec. PdfDumpText and PdfDumpStreams open a whole file and walk its
 * cross-reference entries over the same helpers. The image codecs are reached through a global
 * module registry, so a PdfModules object, or another owner of that registry, must be alive while
 * images are decoded.
 */
#include "pdf_dump.h"

#include "kvcodec/codec_fax.h"
#include "kvcodec/codec_jbig2.h"
#include "kvcodec/codec_jpeg.h"
#include "kvcodec/codec_jpx.h"
#include "kvcodec/codec_registry.h"
#include "kvcodec/codec_scanline.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace kvtest {

// The high four bits come first, so byte 0x4B gives "4b" and the text is always twice as long as
// the data.
std::string HexOf(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

namespace {

std::string Hex(const uint8_t* data, size_t size) { return HexOf(data, size); }

// Goes by the stored length, not a terminator, so zero bytes inside a PDF string are kept.
std::string Hex(const CKV_BString& text) { return Hex(text.GetPtr(), static_cast<size_t>(text.GetLength())); }

std::string JsonKey(const CKV_BString& key) {
    std::string out = "\"";
    for (int i = 0; i < key.GetLength(); ++i) {
        uint8_t ch = key.GetPtr()[i];
        if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", ch);
            out += escape;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity. NaN, the one value unequal to itself, becomes null, and an infinity
// becomes 1e999, which is valid number syntax beyond the range of a double.
std::string FloatText(float value) {
    if (!std::isfinite(value)) {
        return value != value ? "null" : (value > 0 ? "1e999" : "-1e999");
    }
    char text[64];
    // to_chars gives the shortest text that reads back as the same float, whatever the locale, so
    // 0.1f prints as 0.1. It writes no terminator, hence the end taken from result.ptr.
    auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string Sha256(const std::vector<uint8_t>& data) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return Hex(digest, length);
}

// GetNextElement advances pos and 0 ends the walk. With skipLength the Length entry is left out,
// because it counts the encoded bytes while the stream's own "len" counts the decoded ones.
std::string DictJson(const CPDF_Dictionary* dict, bool skipLength) {
    std::string out = "{\"d\": {";
    bool first = true;
    int pos = dict->GetStartPosition();
    while (pos) {
        CKV_BString key;
        CPDF_Object* value = dict->GetNextElement(pos, key);
        if (skipLength && key == CKV_BStringView("Length")) {
            // Leaves first as it was, so a skipped opening entry causes no stray comma. The
            // position has already moved on, so the loop still ends.
            continue;
        }
        out += first ? "" : ", ";
        out += JsonKey(key) + ": " + PdfValueJson(value);
        first = false;
    }
    return out + "}}";
}

// The rows of a scanline decoder, each of the given bytes; false when one is missing.
bool ScanlineRows(ICodec_ScanlineDecoder* decoder, size_t row_bytes, std::vector<uint8_t>& out) {
    if (!decoder) {
        return false;
    }
    bool ok = true;
    // Stops at the first null row; the rows before it stay in out even though the result is false.
    for (int y = 0; ok && y < decoder->GetHeight(); ++y) {
        const KV_BYTE* line = decoder->GetScanline(y);
        ok = line != nullptr;
        if (ok) {
            out.insert(out.end(), line, line + row_bytes);
        }
    }
    // The decoder is owned here and freed on success and failure alike, so a caller must not touch
    // it after the call.
    delete decoder;
    return ok;
}

// The samples the image filter yields, decoded through the codec module the page layer uses.
bool DecodeImage(const CPDF_Stream* stream, const CPDF_StreamAccess& access, std::vector<uint8_t>& out) {
    const CPDF_Dictionary* dict = stream->GetDict();
    CPDF_ModuleRegistry* modules = CPDF_ModuleRegistry::Get();
    CCodec_ModuleRegistry* codecs = modules ? modules->GetCodecModule() : nullptr;
    if (!dict || !codecs || !access.GetData()) {
        return false;
    }
    const int width = dict->GetInteger("Width");
    const int height = dict->GetInteger("Height");
    const CPDF_Dictionary* params = access.GetImageParam();
    const CKV_BString& filter = access.GetImageDecoder();
    const uint8_t* data = access.GetData();
    const uint32_t size = access.GetSize();
    if (filter == CKV_BStringView("CCITTFaxDecode")) {
        ICodec_ScanlineDecoder* decoder = PDF_CreateFaxDecoder(data, size, width, height, params);
        // Fax rows hold one bit per pixel, rounded up to whole bytes: a width of 1728 gives 216
        // bytes and 10 gives 2. The null test comes first because the row size is asked of the
        // decoder itself.
        return decoder && ScanlineRows(decoder, static_cast<size_t>(decoder->GetWidth() + 7) / 8, out);
    }
    if (filter == CKV_BStringView("DCTDecode")) {
        int w = 0;
        int h = 0;
        int comps = 0;
        int bpc = 0;
        bool transform = false;
        ICodec_JpegModule* jpeg = codecs->GetJpegModule();
        // The size and component count come from the JPEG header, not from the dictionary's Width
        // and Height.
        if (!jpeg->LoadInfo(data, size, w, h, comps, bpc, transform, nullptr, nullptr, nullptr)) {
            return false;
        }
        // A missing parameter dictionary and a missing ColorTransform entry both count as 1, so
        // the transform is off only when the entry is 0.
        const bool color_transform = params ? params->GetIntegerOr("ColorTransform", 1) != 0 : true;
        ICodec_ScanlineDecoder* decoder = jpeg->CreateDecoder(data, size, w, h, comps, color_transform);
        // One byte per component: 100 pixels of 3 components make rows of 300 bytes.
        return decoder && ScanlineRows(decoder, static_cast<size_t>(decoder->GetWidth()) * decoder->CountComps(), out);
    }
    if (filter == CKV_BStringView("JPXDecode")) {
        ICodec_JpxModule* jpx = codecs->GetJpxModule();
        void* context = jpx->CreateDecoder(data, size);
        if (!context) {
            return false;
        }
        KV_DWORD w = 0;
        KV_DWORD h = 0;
        KV_DWORD comps = 0;
        int space = 0;
        jpx->GetImageInfo(context, w, h, comps, space, nullptr);
        // Requires a non-empty picture and fewer than 2^30 output bytes before anything is
        // allocated. A failure here still falls through to DestroyDecoder, which must run for
        // every context created.
        bool ok = w > 0 && h > 0 && comps > 0 && uint64_t{w} * h * comps < (1u << 30);
        if (ok) {
            // The components interleaved in their order.
            std::vector<KV_BYTE> offsets(comps);
            for (KV_DWORD i = 0; i < comps; ++i) {
                // The cast wraps from component 256 on, giving a repeated offset, so the comps <=
                // 255 test below has to stand before Decode.
                offsets[i] = static_cast<KV_BYTE>(i);
            }
            out.assign(size_t{w} * h * comps, 0);
            ok = comps <= 255 && jpx->Decode(context, out.data(), static_cast<int>(w * comps), false, offsets.data());
        }
        jpx->DestroyDecoder(context);
        return ok;
    }
    if (filter == CKV_BStringView("JBIG2Decode")) {
        CPDF_StreamAccess globals;
        // JBIG2Globals is an optional stream of shared data. Its access object is declared outside
        // the if so that the loaded bytes outlive the DecodeStream call.
        const CPDF_Stream* globals_stream = params ? params->GetStream("JBIG2Globals") : nullptr;
        if (globals_stream) {
            globals.LoadAllData(globals_stream);
        }
        const unsigned pitch = width > 0 ? (static_cast<unsigned>(width) + 7) / 8 : 0;
        // JBIG2 takes its size from the dictionary, so zero and negative values are refused before
        // the casts to unsigned, where -1 would become a huge height. The product is formed in 64
        // bits.
        if (width <= 0 || height <= 0 || uint64_t{pitch} * static_cast<unsigned>(height) >= (1u << 30)) {
            return false;
        }
        out.assign(size_t{pitch} * static_cast<unsigned>(height), 0);
        return codecs->GetJbig2Module()->DecodeStream(width, static_cast<unsigned>(height), data,
                                                      static_cast<int>(size), globals.GetData(),
                                                      static_cast<int>(globals.GetSize()), out.data(), pitch);
    }
    return false;
}

}  // namespace

// Clears out first, so nothing from an earlier call remains. When the access names an image
// decoder, its data is still encoded by that filter and goes to DecodeImage; otherwise it is
// already the result.
bool PdfStreamData(const CPDF_Stream* stream, std::vector<uint8_t>& out) {
    out.clear();
    CPDF_StreamAccess access;
    access.LoadAllData(stream);
    if (!access.GetImageDecoder().IsEmpty()) {
        return DecodeImage(stream, access, out);
    }
    // Missing data is a failure only if the stream has raw bytes; a stream that is empty to begin
    // with succeeds.
    if (!access.GetData() && stream->GetRawSize() != 0) {
        return false;
    }
    out.assign(access.GetData(), access.GetData() + access.GetSize());
    return true;
}

namespace {

std::string StreamJson(const CPDF_Stream* stream) {
    std::string out = "{\"stream\": ";
    out += stream->GetDict() ? DictJson(stream->GetDict(), true) : "null";
    // The data decoded through every filter, images to their samples; none gives no hash.
    std::vector<uint8_t> data;
    // A failed decode is told apart from an empty stream: failure gives length -1 and a null hash,
    // while empty data gives length 0 and a real hash.
    if (!PdfStreamData(stream, data)) {
        return out + ", \"len\": -1, \"sha256\": null}";
    }
    return out + ", \"len\": " + std::to_string(data.size()) + ", \"sha256\": \"" + Sha256(data) + "\"}";
}

}  // namespace

// Calls itself for nested values, so the array [1 /A] becomes {"a": [{"i": 1}, {"n": "41"}]}. Null
// pointers and types without a case become null.
std::string PdfValueJson(const CPDF_Object* obj) {
    if (!obj) {
        return "null";
    }
    switch (obj->GetType()) {
        case PDFOBJ_BOOLEAN:
            return static_cast<const CPDF_Boolean*>(obj)->GetValue() ? "{\"b\": true}" : "{\"b\": false}";
        case PDFOBJ_NUMBER: {
            auto* number = static_cast<const CPDF_Number*>(obj);
            if (number->IsInteger()) {
                return "{\"i\": " + std::to_string(number->GetIntegerValue()) + "}";
            }
            return "{\"r\": " + FloatText(number->GetFloatValue()) + "}";
        }
        case PDFOBJ_STRING:
            return "{\"s\": \"" + Hex(static_cast<const CPDF_String*>(obj)->GetContent()) + "\"}";
        case PDFOBJ_NAME:
            return "{\"n\": \"" + Hex(static_cast<const CPDF_Name*>(obj)->GetName()) + "\"}";
        case PDFOBJ_ARRAY: {
            auto* array = static_cast<const CPDF_Array*>(obj);
            std::string out = "{\"a\": [";
            for (int i = 0; i < array->GetCount(); ++i) {
                out += (i ? ", " : "") + PdfValueJson(array->GetAt(i));
            }
            return out + "]}";
        }
        case PDFOBJ_DICTIONARY:
            return DictJson(static_cast<const CPDF_Dictionary*>(obj), false);
        case PDFOBJ_STREAM:
            return StreamJson(static_cast<const CPDF_Stream*>(obj));
        // Prints the number without following it. Objects that refer to each other, as a page and
        // its parent do, would otherwise recurse without end.
        case PDFOBJ_REFERENCE:
            return "{\"ref\": " + std::to_string(static_cast<const CPDF_Reference*>(obj)->GetRefObjNum()) + "}";
        default:
            return "null";
    }
}

// An existing registry is left alone and m_owner stays false, so an object made while another
// owner lives neither replaces nor destroys that owner's registry.
PdfModules::PdfModules() {
    if (CPDF_ModuleRegistry::Get()) {
        return;
    }
    CCodec_ModuleRegistry* codecs = CCodec_ModuleRegistry::Create();
    CPDF_ModuleRegistry::Create();
    if (CPDF_ModuleRegistry::Get()) {
        CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    }
    m_codecs = codecs;
    m_owner = true;
}

PdfModules::~PdfModules() {
    if (m_owner) {
        // The PDF registry goes first because it was given the codec registry, which must not
        // disappear while still in use.
        CPDF_ModuleRegistry::Destroy();
        CCodec_ModuleRegistry::Destroy(static_cast<CCodec_ModuleRegistry*>(m_codecs));
    }
}

// The context is a single allocated byte holding the key. The cast keeps the low eight bits, so
// object 258 generation 0 gives key 2.
void* XorCryptoHandler::DecryptStart(uint32_t objnum, uint32_t gennum) {
    auto* key = static_cast<uint8_t*>(Mem_AllocateArray(1, 1, 0));
    if (key) {
        *key = static_cast<uint8_t>(objnum + gennum);
    }
    ++starts;
    return key;
}

bool XorCryptoHandler::DecryptStream(void* context, const uint8_t* src, uint32_t size, CKV_DataBuf& dest) {
    // Without a context the key is 0 and the bytes pass through unchanged. With key 2, 0x41
    // becomes 0x43, and a second pass restores it.
    uint8_t key = context ? *static_cast<uint8_t*>(context) : 0;
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t plain = src[i] ^ key;
        dest.AppendBlock(&plain, 1);
    }
    return true;
}

// Frees the byte from DecryptStart, so the context is dead afterwards and each start needs exactly
// one finish.
bool XorCryptoHandler::DecryptFinish(void* context, CKV_DataBuf&) {
    Mem_Free(context, 0);
    ++finishes;
    return true;
}

bool MemoryFileRead::ReadBlock(void* buffer, uint32_t offset, uint32_t size) {
    // Refused requests are counted as well.
    ++m_reads;
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes, offset 8 and
    // size 3 fail because only 2 remain.
    if (!buffer || offset >= m_bytes.size() || size > m_bytes.size() - offset) {
        return false;
    }
    std::memcpy(buffer, m_bytes.data() + offset, size);
    return true;
}

// m_bytes is declared before m_file, so the copy is made before the argument is moved from.
// Reversing the members would leave m_bytes with the moved-from string.
ScanDocParser::ScanDocParser(std::string bytes) : m_bytes(bytes), m_file(std::move(bytes)) {
    m_syntax.InitParser(&m_file, 0);
    // Every "N G obj" whose words stand alone is an object header.
    uint32_t size = m_file.GetSize();
    for (uint32_t pos = 0; pos < size;) {
        m_syntax.SetPos(pos);
        bool isNumber = false;
        CKV_BString first = m_syntax.GetNextWord(&isNumber);
        if (first.GetLength() == 0) {
            break;
        }
        uint32_t next = m_syntax.GetPos();
        if (isNumber && first.FindChar('+') < 0 && first.FindChar('-') < 0 && first.FindChar('.') < 0) {
            // Steps back from the end of the word to its first character: a two-digit number
            // ending at position 40 starts at 38.
            uint32_t start = next - static_cast<uint32_t>(first.GetLength());
            bool genIsNumber = false;
            m_syntax.GetNextWord(&genIsNumber);
            if (genIsNumber && m_syntax.GetNextWord() == CKV_BStringView("obj")) {
                m_offsets[static_cast<uint32_t>(std::strtoul(first.CStr(), nullptr, 10))] = start;
            }
        }
        // Resumes after the first word, not after the three examined. In "7 12 0 obj" the try at 7
        // fails, and the next one, at 12, finds the header.
        pos = next;
    }
}

CPDF_Object* ScanDocParser::ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                                CPDF_ParseContext* context) {
    auto it = m_offsets.find(objnum);
    if (it == m_offsets.end()) {
        return nullptr;
    }
    ++m_parses;
    // Parsing can re-enter this method when an object needs another one, such as a stream length
    // held by reference. Restoring the position lets the outer parse carry on where it was.
    uint32_t saved = m_syntax.GetPos();
    m_syntax.SetPos(it->second);
    // Steps over the object number, then reads the generation, then steps over "obj", leaving the
    // parser at the object's value.
    m_syntax.GetNextWord();
    CKV_BString gen = m_syntax.GetNextWord();
    m_syntax.GetNextWord();
    CPDF_Object* obj = m_syntax.GetObject(holder, objnum, static_cast<uint32_t>(std::strtoul(gen.CStr(), nullptr, 10)),
                                          0, context);
    m_syntax.SetPos(saved);
    return obj;
}

int ScanDocParser::ReloadStream(CPDF_Stream* stream) {
    auto it = m_offsets.find(stream->GetObjNum());
    return it != m_offsets.end() && m_syntax.ReadStreamHeaderAt(it->second, stream);
}

CPDF_Dictionary* ScanDocParser::ParseTrailer(CPDF_IndirectObjects* holder) {
    size_t at = m_bytes.rfind("trailer");
    if (at == std::string::npos) {
        return nullptr;
    }
    // The 7 is the length of "trailer", so parsing starts right after the word.
    m_syntax.SetPos(static_cast<uint32_t>(at + 7));
    CPDF_Object* obj = m_syntax.GetObject(holder, 0, 0, 0, nullptr);
    if (obj && obj->GetType() == PDFOBJ_DICTIONARY) {
        return static_cast<CPDF_Dictionary*>(obj);
    }
    if (obj) {
        // The caller receives, and owns, only a dictionary; any other object has to be released
        // here.
        obj->Release();
    }
    return nullptr;
}

std::string ClassicPdfFile(const std::vector<std::string>& objects, const std::string& trailerEntries) {
    std::string file = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the header is appended, so it is the position of the object number. The
        // first line is 9 bytes long, which puts object 1 at offset 9.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // A cross-reference record must be exactly 20 bytes, as readers find entries by
        // multiplication; the 21st byte is for the terminator. Offset 9 gives "0000000009 00000 n
        // " and a line feed.
        char record[21];
        std::snprintf(record, sizeof(record), "%010zu 00000 n \n", offset);
        file += record;
    }
    // Size counts the free entry 0 too, so two objects give 3, matching the table's own header.
    return file + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailerEntries +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string PdfDumpText(const std::string& bytes, const std::string& password, bool inMemory) {
    // Locals are destroyed in reverse order: the parser goes before the reader it was opened on,
    // and the registries go last.
    PdfModules modules;
    MemoryFileRead file(bytes);
    CPDF_Parser parser;
    parser.SetPassword(CKV_BString(password.data(), static_cast<int>(password.size())));
    int result = inMemory ? parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<uint32_t>(bytes.size()), 0)
                          : parser.OpenFromAccess(&file, 0, 0);
    std::string out = "{\"open\": " + std::to_string(result) + ", \"owner\": " +
                      std::to_string(result == PDFPARSE_ERROR_SUCCESS ? parser.IsOwner() : 0) + ", \"key\": \"";
    int cipher = 0;
    const uint8_t* key = nullptr;
    int keyLength = 0;
    CPDF_SecurityHandler* security = parser.GetSecurityHandler();
    if (result == PDFPARSE_ERROR_SUCCESS && security && security->GetCryptInfo(cipher, key, keyLength)) {
        out += HexOf(key, static_cast<size_t>(keyLength));
    }
    out += "\", \"pages\": [";
    // Stays null after a failed open, which skips both loops and makes the trailer null, so the
    // output is still complete JSON.
    CPDF_Document* doc = result == PDFPARSE_ERROR_SUCCESS ? parser.GetDocument() : nullptr;
    for (int i = 0; doc && i < doc->GetPageCount(); ++i) {
        CPDF_Dictionary* page = doc->GetPage(i);
        out += (i ? ", " : "") + std::to_string(page ? page->GetObjNum() : 0);
    }
    out += "], \"trailer\": " + PdfValueJson(doc ? parser.GetTrailer() : nullptr) + ", \"xref\": {";
    // Collected in the same pass as the xref part and appended after it. Both lists gain an entry
    // together, so one first flag serves their commas.
    std::string objects;
    bool first = true;
    // Starts at 1 because entry 0 is the head of the free list and never an object.
    for (uint32_t objnum = 1; doc && objnum < parser.GetXRefSize(); ++objnum) {
        uint8_t type = parser.GetObjectType(objnum);
        if (type == PDF_XREF_FREE) {
            continue;
        }
        std::string key = "\"" + std::to_string(objnum) + "\": ";
        out += (first ? "" : ", ") + key + "[" + std::to_string(type) + ", " +
               std::to_string(parser.GetObjectOffset(objnum)) + ", " + std::to_string(parser.GetObjectGenNum(objnum)) +
               "]";
        objects += (first ? "" : ", ") + key + PdfValueJson(doc->GetIndirectObjects().GetIndirectObject(objnum));
        first = false;
    }
    return out + "}, \"objects\": {" + objects + "}}";
}

int PdfDumpStreams(const std::string& bytes, const std::string& password, const std::string& dir) {
    PdfModules modules;
    MemoryFileRead file(bytes);
    CPDF_Parser parser;
    parser.SetPassword(CKV_BString(password.data(), static_cast<int>(password.size())));
    if (parser.OpenFromAccess(&file, 0, 0) != PDFPARSE_ERROR_SUCCESS) {
        return -1;
    }
    CPDF_Document* doc = parser.GetDocument();
    int written = 0;
    for (uint32_t objnum = 1; doc && objnum < parser.GetXRefSize(); ++objnum) {
        if (parser.GetObjectType(objnum) == PDF_XREF_FREE) {
            continue;
        }
        const CPDF_Object* obj = doc->GetIndirectObjects().GetIndirectObject(objnum);
        std::vector<uint8_t> data;
        // Objects that cannot be loaded, are no streams or do not decode are passed over without
        // ending the run.
        if (!obj || obj->GetType() != PDFOBJ_STREAM || !PdfStreamData(static_cast<const CPDF_Stream*>(obj), data)) {
            continue;
        }
        // The temporary stream is flushed and closed at the end of this statement. It creates no
        // directories, so dir has to exist beforehand.
        std::ofstream(dir + "/" + std::to_string(objnum) + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        ++written;
    }
    return written;
}

}  // namespace kvtest
