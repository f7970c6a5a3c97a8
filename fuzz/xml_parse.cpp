// Reads any bytes as an XML document, whole and in small blocks, and writes the tree back,
// twice over. Both readings must agree. The first writing may still change on reading
// (adjacent texts merge); from then on the text must stay as it is.
#include "kvcrt/kv_xml.h"

#include "../tests/support/kv_chunked_stream.h"

#include <cstdlib>

namespace {

CKV_BString WriteAndDelete(CXML_ElementNode* root) {
    if (!root) {
        return CKV_BString();
    }
    CKV_BString text = root->OutputToString();
    delete root;
    return text;
}

CKV_BString ParseAndWrite(const void* data, size_t size, bool keepWhitespace) {
    return WriteAndDelete(CXML_ElementNode::Parse(data, static_cast<uint32_t>(size), keepWhitespace));
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    ParseAndWrite(data, size, false);
    CKV_BString first = ParseAndWrite(data, size, true);

    CKV_ChunkedBufferRead stream(data, size, size > 0 ? data[0] % 8 + 1 : 1);
    Check(WriteAndDelete(CXML_ElementNode::Parse(&stream, true)) == first);

    if (first.IsEmpty()) {
        return 0;
    }
    CKV_BString second = ParseAndWrite(first.CStr(), static_cast<size_t>(first.GetLength()), true);
    CKV_BString third = ParseAndWrite(second.CStr(), static_cast<size_t>(second.GetLength()), true);
    Check(!second.IsEmpty() && third == second);
    return 0;
}
