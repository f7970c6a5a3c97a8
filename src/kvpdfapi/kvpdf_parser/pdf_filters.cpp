/*
 * Turns the body of a PDF stream into plain bytes, or into bytes left for an image codec.
 * LoadAllData reads the raw body, decrypts it, passes it to PDF_DataDecode and records who owns
 * the result. PDF_DataDecode feeds the output of one filter into the next and stops at the first
 * name it has no decoder for. The decoders clear out and outSize first, then return how many input
 * bytes they used, negative on failure. Flate and fax work goes through CPDF_ModuleRegistry, which
 * needs its codec module before those filters can succeed.
 */
#include "kvpdfapi/pdf_filters.h"

#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_syntax.h"

#include <cstring>

namespace {

// Refuses 0 as well as sizes over the limit, so a caller with nothing to write must skip the call
// or ask for at least one byte.
uint8_t* AllocateOutput(uint64_t size) {
    if (size == 0 || size > PDF_MAX_DECODED_SIZE) {
        return nullptr;
    }
    return static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(size), 1, 0));
}

bool IsAscii85Space(uint8_t ch) {
    return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ';
}

}  // namespace

// The first pass finds where the data ends and how much room it needs, the second writes. Both
// stop at the same byte, which keeps the writes inside the buffer. Empty input returns 0 with a
// null out.
int PDF_DecodeASCII85(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize) {
    out = nullptr;
    outSize = 0;
    if (size == 0) {
        return 0;
    }
    // First pass: the bytes that belong to the encoding, and the 'z' groups among them.
    uint32_t count = 0;
    uint32_t zeroGroups = 0;
    while (count < size) {
        uint8_t ch = src[count];
        if (ch == 'z') {
            zeroGroups++;
        } else if (!IsAscii85Space(ch) && (ch < ' ' || ch > 'u')) {
            break;
        }
        count++;
    }
    if (count == 0) {
        return 0;
    }
    if (zeroGroups > 0x3FFFFFFF) {
        return -1;
    }
    // A 'z' is one input byte that becomes four, hence 3 on top of its place in count; five
    // ordinary digits become four bytes, so count covers them. For z5l this gives 3 + 3 = 6 bytes,
    // of which 5 are written.
    uint64_t capacity = static_cast<uint64_t>(count) + 3ull * zeroGroups;
    if (capacity > PDF_MAX_DECODED_SIZE) {
        return -1;
    }
    out = AllocateOutput(capacity);
    if (!out) {
        return -1;
    }
    uint32_t pos = 0;
    uint32_t value = 0;
    int digits = 0;
    for (; pos < size; ++pos) {
        uint8_t ch = src[pos];
        if (IsAscii85Space(ch)) {
            continue;
        }
        if (ch == 'z') {
            std::memset(out + outSize, 0, 4);
            outSize += 4;
            value = 0;
            digits = 0;
            continue;
        }
        if (ch < '!' || ch > 'u') {
            break;
        }
        value = value * 85 + (ch - 33);
        if (++digits == 5) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out[outSize++] = static_cast<uint8_t>(value >> shift);
            }
            value = 0;
            digits = 0;
        }
    }
    // A group of n digits gives n - 1 bytes, so a lone digit gives none. The text 5l has digits 20
    // and 75: 20 * 85 + 75 = 1775, three steps with 84 give 1090685999, and the top byte is 0x41,
    // the letter A. With zeros as filler it would be 0x40.
    if (digits > 1) {
        // A short last group is completed with the highest digit.
        for (int i = digits; i < 5; ++i) {
            value = value * 85 + 84;
        }
        for (int i = 0; i < digits - 1; ++i) {
            out[outSize++] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
    }
    if (pos < size) {
        // The byte that stopped the loop counts as consumed, and so does a '>' right after it:
        // 5l~> stops at pos 2 and returns 4.
        int consumed = static_cast<int>(pos) + 1;
        if (pos + 1 < size && src[pos + 1] == '>') {
            consumed++;
        }
        return consumed;
    }
    return static_cast<int>(size);
}

int PDF_DecodeASCIIHex(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize) {
    out = nullptr;
    outSize = 0;
    if (size == 0) {
        return 0;
    }
    uint32_t end = 0;
    while (end < size && src[end] != '>') {
        end++;
    }
    out = AllocateOutput(end / 2 + 1);
    if (!out) {
        return -1;
    }
    bool high = true;
    uint32_t pos = 0;
    for (; pos < size; ++pos) {
        uint8_t ch = src[pos];
        if (ch == '>') {
            pos++;
            break;
        }
        int nibble = PDF_HexDigitValue(ch);
        if (nibble < 0) {
            continue;
        }
        if (high) {
            // The first digit assigns the whole byte, so the buffer need not be cleared
            // beforehand, and outSize moves on only with the second. The input 4A7> gives 0x4A and
            // 0x70, and returns 4.
            out[outSize] = static_cast<uint8_t>(nibble << 4);
        } else {
            out[outSize++] |= static_cast<uint8_t>(nibble);
        }
        high = !high;
    }
    if (!high) {
        outSize++;  // an unpaired last digit is a byte with low nibble 0
    }
    return static_cast<int>(pos);
}

// A length byte n below 128 is followed by n + 1 bytes to copy. Above 128, the next byte is
// repeated 257 - n times, so 254 means 3 copies; 128 ends the data. The sizing pass counts a
// cut-off run in full and the writing pass pads it, so both reach the same total.
int PDF_DecodeRunLength(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize) {
    out = nullptr;
    outSize = 0;
    // First pass: the decoded size.
    uint64_t total = 0;
    for (uint64_t pos = 0; pos < size;) {
        uint8_t n = src[pos];
        if (n == 128) {
            break;
        }
        if (n < 128) {
            total += n + 1u;
            pos += n + 2u;
        } else {
            total += 257u - n;
            pos += 2;
        }
        if (total > PDF_MAX_DECODED_SIZE) {
            return -1;
        }
    }
    // A stream of just the end marker decodes to nothing, successfully.
    if (total > 0) {
        out = AllocateOutput(total);
        if (!out) {
            return -1;
        }
    }
    uint64_t pos = 0;
    while (pos < size) {
        uint8_t n = src[pos];
        if (n == 128) {
            break;
        }
        if (n < 128) {
            uint32_t run = n + 1u;
            // When the input ends inside a run, the missing bytes become zeros: a length byte of 2
            // followed only by A gives A, 0, 0.
            uint64_t available = size - pos - 1 < run ? size - pos - 1 : run;
            std::memcpy(out + outSize, src + pos + 1, static_cast<size_t>(available));
            std::memset(out + outSize + available, 0, static_cast<size_t>(run - available));
            outSize += run;
            pos += n + 2u;
        } else {
            uint32_t run = 257u - n;
            uint8_t value = pos + 1 < size ? src[pos + 1] : 0;
            std::memset(out + outSize, value, run);
            outSize += run;
            pos += 2;
        }
    }
    return static_cast<int>(pos + 1 < size ? pos + 1 : size);
}

// Refused parameters give 0 with a null out, while a missing codec or a failed decode gives -1. On
// success out belongs to the caller, who frees it with Mem_Free. A null params keeps the defaults
// set here.
int PDF_DecodeFlateOrLZW(bool bLZW, const uint8_t* src, uint32_t size, const CPDF_Dictionary* params,
                         uint32_t estimatedSize, uint8_t*& out, uint32_t& outSize) {
    out = nullptr;
    outSize = 0;
    int predictor = 0;
    int earlyChange = 1;
    int colors = 1;
    int bitsPerComponent = 8;
    int columns = 1;
    if (params) {
        predictor = params->GetInteger("Predictor");
        earlyChange = params->GetIntegerOr("EarlyChange", 1);
        colors = params->GetIntegerOr("Colors", 1);
        bitsPerComponent = params->GetIntegerOr("BitsPerComponent", 8);
        columns = params->GetIntegerOr("Columns", 1);
    }
    if (columns < 0 || colors < 0 || bitsPerComponent < 0 ||
        static_cast<uint64_t>(colors) * static_cast<uint64_t>(bitsPerComponent) * static_cast<uint64_t>(columns) >
            0x7FFFFFF8u) {
        return 0;
    }
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    ICodec_FlateModule* flate = registry ? registry->GetFlateModule() : nullptr;
    if (!flate) {
        return -1;
    }
    KV_BYTE* decoded = nullptr;
    KV_DWORD decodedSize = 0;
    // One byte past the limit tells a bomb from a stream that just fits.
    KV_DWORD consumed = flate->FlateOrLZWDecode(bLZW, src, size, earlyChange != 0, predictor, colors,
                                                bitsPerComponent, columns, estimatedSize, decoded, decodedSize,
                                                PDF_MAX_DECODED_SIZE + 1);
    if (consumed == kCodec_DecodeFailed || decodedSize > PDF_MAX_DECODED_SIZE) {
        Mem_Free(decoded, 0);
        return -1;
    }
    out = decoded;
    outSize = decodedSize;
    return static_cast<int>(consumed);
}

// width and height are passed on as given; the range check covers the dictionary's Columns and
// Rows. Rows may be 0, Columns may not. A null result can mean bad parameters or no fax module.
ICodec_ScanlineDecoder* PDF_CreateFaxDecoder(const uint8_t* src, uint32_t size, int width, int height,
                                             const CPDF_Dictionary* params) {
    int k = 0;
    int endOfLine = 0;
    int byteAlign = 0;
    int blackIs1 = 0;
    int columns = 1728;
    int rows = 0;
    if (params) {
        k = params->GetInteger("K");
        endOfLine = params->GetInteger("EndOfLine");
        byteAlign = params->GetInteger("EncodedByteAlign");
        blackIs1 = params->GetInteger("BlackIs1");
        columns = params->GetIntegerOr("Columns", 1728);
        rows = params->GetInteger("Rows");
        if (columns <= 0 || rows < 0 || columns > 65535 || rows > 65535) {
            return nullptr;
        }
    }
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    ICodec_FaxModule* fax = registry ? registry->GetFaxModule() : nullptr;
    if (!fax) {
        return nullptr;
    }
    return fax->CreateDecoder(src, size, width, height, k, endOfLine, byteAlign, blackIs1, columns, rows);
}

// Unlike the decoders, this leaves out and outSize untouched on failure, so callers must set them
// beforehand to recognise one.
void PDF_EncodeFlate(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize) {
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    ICodec_FlateModule* flate = registry ? registry->GetFlateModule() : nullptr;
    if (!flate) {
        return;
    }
    KV_BYTE* encoded = nullptr;
    KV_DWORD encodedSize = 0;
    if (!flate->Encode(src, size, encoded, encodedSize)) {
        Mem_Free(encoded, 0);
        return;
    }
    out = encoded;
    outSize = encodedSize;
}

// Returns 1 with the outputs set, or 0 with them untouched when there is no usable Filter or a
// step fails. out is src itself when the first filter is not decoded here or the filter array is
// empty, so callers must compare the pointers before freeing. src is never freed here.
int PDF_DataDecode(const uint8_t* src, uint32_t size, const CPDF_Dictionary* dict, uint8_t*& out,
                   uint32_t& outSize, CKV_BString& imageDecoder, CPDF_Dictionary*& imageParams,
                   uint32_t estimatedSize, bool bImage) {
    CPDF_Object* filter = dict ? dict->GetElementValue("Filter") : nullptr;
    if (!filter || (filter->GetType() != PDFOBJ_NAME && filter->GetType() != PDFOBJ_ARRAY)) {
        return 0;
    }
    CPDF_Object* decodeParms = dict->GetElementValue("DecodeParms");
    CPDF_Array* filterArray = filter->AsArray();
    CPDF_Array* parmsArray = decodeParms ? decodeParms->AsArray() : nullptr;
    const int steps = filterArray ? filterArray->GetCount() : 1;

    const uint8_t* current = src;
    uint32_t currentSize = size;
    auto freeIntermediate = [&] {
        if (current != src) {
            Mem_Free(const_cast<uint8_t*>(current), 0);
        }
    };
    auto finish = [&](const CKV_BString& name, CPDF_Dictionary* params) {
        out = const_cast<uint8_t*>(current);
        outSize = currentSize;
        imageDecoder = name;
        imageParams = params;
        return 1;
    };
    for (int i = 0; i < steps; ++i) {
        CKV_BString name;
        CPDF_Dictionary* params = nullptr;
        if (filterArray) {
            name = filterArray->GetString(i);
            params = parmsArray ? parmsArray->GetDict(i) : nullptr;
        } else {
            name = filter->GetString();
            params = CPDF_Object::DictOf(decodeParms);
        }
        const bool last = i == steps - 1;
        const uint32_t estimate = last ? estimatedSize : 0;
        uint8_t* decoded = nullptr;
        uint32_t decodedSize = 0;
        int result;
        const bool lzw = name == "LZWDecode" || name == "LZW";
        if (lzw || name == "FlateDecode" || name == "Fl") {
            // An image caller gets a closing Flate step undecoded, together with its parameters. A
            // Flate step with others after it must still be decoded here to reach them; LZW is
            // decoded in either place.
            if (!lzw && bImage && last) {
                return finish("FlateDecode", params);
            }
            result = PDF_DecodeFlateOrLZW(lzw, current, currentSize, params, estimate, decoded, decodedSize);
            // A 0 without a buffer can mean refused parameters, so it must not pass for an empty
            // result. The other decoders return 0 for empty input, which is accepted.
            if (result == 0 && !decoded) {
                result = -1;
            }
        } else if (name == "ASCII85Decode" || name == "A85") {
            result = PDF_DecodeASCII85(current, currentSize, decoded, decodedSize);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            result = PDF_DecodeASCIIHex(current, currentSize, decoded, decodedSize);
        } else if (name == "RunLengthDecode" || name == "RL") {
            result = PDF_DecodeRunLength(current, currentSize, decoded, decodedSize);
        } else {
            // A name not decoded above ends the chain with result 1 and the bytes still encoded;
            // later filters are not run. Short names are spelled out so that callers have one
            // spelling to test.
            if (name == "DCT") {
                name = "DCTDecode";
            } else if (name == "CCF") {
                name = "CCITTFaxDecode";
            }
            return finish(name, params);
        }
        // The input of this step is finished with on success and failure alike. current dangles
        // until it is replaced below; the failure return does not read it.
        freeIntermediate();
        if (result < 0) {
            Mem_Free(decoded, 0);
            return 0;
        }
        current = decoded;
        currentSize = decodedSize;
    }
    return finish(CKV_BString(), nullptr);
}

// ---- CPDF_StreamAccess ---------------------------------------------------------------------

CPDF_StreamAccess::~CPDF_StreamAccess() {
    if (m_bNewBuf) {
        Mem_Free(m_pData, 0);
    }
    Mem_Free(m_pSrcData, 0);
}

// Call it once per object, since it does not release data from an earlier load. A failed read
// leaves the object without data, while a failed decode falls back to the bytes before decoding.
void CPDF_StreamAccess::LoadAllData(const CPDF_Stream* stream, bool bRawAccess, uint32_t estimatedSize,
                                    bool bImageAccess) {
    m_pStream = stream;
    if (!stream || stream->GetType() != PDFOBJ_STREAM) {
        return;
    }
    const CPDF_Dictionary* dict = stream->GetDict();
    const bool hasFilter = dict && dict->KeyExist("Filter");
    if (stream->IsMemoryBased() && (!hasFilter || bRawAccess)) {
        m_pData = const_cast<uint8_t*>(stream->GetInMemoryData());
        m_dwSize = stream->GetRawSize();
        return;
    }
    const uint32_t rawSize = stream->GetRawSize();
    if (rawSize == 0) {
        return;
    }
    uint8_t* bytes;
    uint32_t length = rawSize;
    if (stream->IsMemoryBased()) {
        bytes = const_cast<uint8_t*>(stream->GetInMemoryData());
    } else {
        m_pSrcData = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(rawSize), 1, KV_ALLOC_MAY_FAIL));
        if (!m_pSrcData || !stream->ReadRawData(0, m_pSrcData, rawSize)) {
            Mem_Free(m_pSrcData, 0);
            m_pSrcData = nullptr;
            return;
        }
        bytes = m_pSrcData;
        // PDF encryption lies over the filters, so decryption comes before decoding. It can change
        // the length, hence the new value taken from the decrypted buffer.
        if (CPDF_CryptoHandler* crypto = stream->GetCryptoHandler()) {
            CKV_DataBuf decrypted;
            decrypted.EstimateSize(static_cast<int>(crypto->DecryptGetSize(rawSize)));
            void* context = crypto->DecryptStart(stream->GetObjNum(), static_cast<uint32_t>(stream->GetGenNum()));
            crypto->DecryptStream(context, bytes, rawSize, decrypted);
            crypto->DecryptFinish(context, decrypted);
            length = static_cast<uint32_t>(decrypted.GetSize());
            Mem_Free(m_pSrcData, 0);
            m_pSrcData = decrypted.DetachBuffer();
            bytes = m_pSrcData;
        }
    }
    uint8_t* data = bytes;
    uint32_t dataSize = length;
    if (hasFilter && !bRawAccess) {
        uint8_t* decoded = nullptr;
        uint32_t decodedSize = 0;
        if (PDF_DataDecode(bytes, length, dict, decoded, decodedSize, m_ImageDecoder, m_pImageParam,
                           estimatedSize, bImageAccess)) {
            data = decoded;
            dataSize = decodedSize;
        }
    }
    // The raw copy is kept only when it is the final data.
    if (m_pSrcData && data != m_pSrcData) {
        Mem_Free(m_pSrcData, 0);
    }
    m_pSrcData = nullptr;
    m_pData = data;
    m_dwSize = dataSize;
    // A stream in memory whose only filter is DCTDecode comes back from PDF_DataDecode as the same
    // pointer: the flag is then 0 and the stream remains the owner.
    m_bNewBuf = data != stream->GetInMemoryData() ? 1 : 0;
}

// The caller must free the result with Mem_Free. Owned data is handed over and borrowed data is
// copied; if the copy cannot be allocated, this object keeps what it has.
uint8_t* CPDF_StreamAccess::DetachData() {
    if (!m_pData) {
        return nullptr;
    }
    uint8_t* data = m_pData;
    if (!m_bNewBuf) {
        data = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(m_dwSize), 1, 0));
        if (!data) {
            return nullptr;
        }
        std::memcpy(data, m_pData, m_dwSize);
    }
    m_pData = nullptr;
    m_dwSize = 0;
    m_bNewBuf = 0;
    return data;
}
