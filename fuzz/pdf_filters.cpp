// The stream filters over arbitrary bytes. The first line of the input is a dictionary that
// names the filters and their parameters; the rest is the stream's data.
#include "bytes_read.h"
#include "fuzz_registries.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_syntax.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzRegistries registries;
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    size_t dictLength = newline ? static_cast<size_t>(newline - data) : size;
    BytesRead file(data, dictLength);
    CPDF_SyntaxParser parser(512);
    parser.InitParser(&file, 0);
    CPDF_Object* object = parser.GetObject(nullptr, 0, 0, 0, nullptr);
    CPDF_Dictionary* dict = CPDF_Object::DictOf(object);
    if (dict) {
        const uint8_t* body = newline ? newline + 1 : data + size;
        uint32_t bodySize = static_cast<uint32_t>(data + size - body);
        for (bool image : {false, true}) {
            uint8_t* out = nullptr;
            uint32_t outSize = 0;
            CKV_BString decoder;
            CPDF_Dictionary* params = nullptr;
            if (PDF_DataDecode(body, bodySize, dict, out, outSize, decoder, params, 0, image) && out != body) {
                Mem_Free(out, 0);
            }
        }
    }
    if (object) {
        object->Release();
    }
    return 0;
}
