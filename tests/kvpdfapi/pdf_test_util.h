// Helpers of the PDF object tests: parse a text, and write expected values in the JSON form
// of pdf_dump.h without spelling out hex by hand.
#ifndef TESTS_KVPDFAPI_PDF_TEST_UTIL_H
#define TESTS_KVPDFAPI_PDF_TEST_UTIL_H

#include "pdf_dump.h"

#include "kvpdfapi/pdf_parser.h"

#include <string>

namespace kvtest {

// Expected JSON values.
inline std::string S(const std::string& bytes) { return "{\"s\": \"" + HexOf(bytes) + "\"}"; }
inline std::string N(const std::string& bytes) { return "{\"n\": \"" + HexOf(bytes) + "\"}"; }
inline std::string I(long value) { return "{\"i\": " + std::to_string(value) + "}"; }

// The first object of a text, as JSON, and where the parser stopped.
struct ParsedText {
    std::string json;
    uint32_t pos;
};

inline ParsedText ParseWith(IKV_FileRead& file, bool strict, uint32_t bufferSize) {
    CPDF_SyntaxParser parser(bufferSize);
    parser.InitParser(&file, 0);
    CPDF_Object* obj = strict ? parser.GetObjectStrict(nullptr, 0, 0, 0, nullptr)
                              : parser.GetObject(nullptr, 0, 0, 0, nullptr);
    ParsedText result{PdfValueJson(obj), parser.GetPos()};
    if (obj) {
        obj->Release();
    }
    return result;
}

// Through a reader that hands out copies of the bytes, a window of bufferSize at a time.
inline ParsedText ParseText(const std::string& text, bool strict = false, uint32_t bufferSize = 512) {
    MemoryFileRead file(text);
    return ParseWith(file, strict, bufferSize);
}

// Through a reader over memory, which the parser reads in place.
inline ParsedText ParseTextInMemory(const std::string& text, bool strict = false) {
    CPDF_MemAccess file(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return ParseWith(file, strict, 512);
}

}  // namespace kvtest

#endif
