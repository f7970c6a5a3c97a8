/*
 * Turns profile text into files and deployable values, and finds the folder and free names those
 * files use. Platform error codes become HRESULTs before they leave. Creating a profile chains the
 * steps: a free path is chosen, the empty document is built, and its UTF-16 units are written
 * behind the byte-order mark. Reading back takes two calls, one for the raw bytes and one for the
 * text in them.
 */
#include "kvmodel/kv_profile_files.h"

#include "kvcrt/kv_extension.h"
#include "kvcrt/kv_memory.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_filters.h"

#include <charconv>

namespace {

constexpr const char16_t* kProfileFolderLevels[] = {u"Kelvore Software", u"DUZ", u"Watermark"};

std::u16string AsciiToU16(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

KV_HRESULT GetProfileFolder(std::u16string& path) {
    path.clear();
    std::u16string folder;
    KV_DWORD code = KV_GetAppDataFolder(folder);
    // The test opens each round, so it covers the application-data lookup first and then the level
    // created before; code still holds the first failure afterwards.
    for (const char16_t* level : kProfileFolderLevels) {
        if (code != KV_ERROR_SUCCESS) {
            break;
        }
        folder += KV_PATH_SEPARATOR;
        folder += level;
        code = KV_CreateFolderIfMissing(folder);
    }
    if (code != KV_ERROR_SUCCESS || folder.empty()) {
        return KV_HResultOfFailure(code);
    }
    path = folder + KV_PATH_SEPARATOR;
    return KV_S_OK;
}

void MakeFreeProfilePath(std::u16string_view name, std::u16string& path) {
    const std::u16string folder = path;
    path = folder + std::u16string(name) + u".xml";
    // Each round tests the candidate in path and builds the next. With "Draft.xml" and
    // "Draft(1).xml" present, k = 1 and k = 2 run and "Draft(2).xml" remains.
    for (int k = 1; KV_FileExistsNoCase(path) && k < INT32_MAX; ++k) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof(digits), k).ptr;
        path = folder + std::u16string(name) + u"(" + AsciiToU16(std::string_view(digits, end - digits)) + u").xml";
    }
}

KV_HRESULT ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& data) {
    const KV_DWORD code = KV_ReadWholeFile(path, data);
    return code == KV_ERROR_SUCCESS ? KV_S_OK : KV_HResultOfFailure(code);
}

KV_HRESULT WriteUnicodeFile(std::u16string_view path, KV_CreationMode mode, const KV_WChar* text, int byteCount) {
    if (byteCount < 0 || (byteCount > 0 && !text)) {
        return KV_HResultOfFailure(KV_ERROR_INVALID_PARAMETER);
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(2 + static_cast<size_t>(byteCount));
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    // Low byte first: the unit 0x0041 becomes 41 00. An odd byteCount ends on the low byte of its
    // last unit.
    for (int i = 0; i < byteCount; ++i) {
        const KV_WChar unit = text[i / 2];
        bytes.push_back(static_cast<uint8_t>(i % 2 == 0 ? unit & 0xFF : unit >> 8));
    }
    // Clear what saves that were killed midway left in the folder; they never show as profiles.
    const size_t slash = path.rfind(KV_PATH_SEPARATOR);
    if (slash != std::u16string_view::npos) {
        KV_RemoveStaleTemporaryFiles(path.substr(0, slash));
    }
    const KV_DWORD code = KV_WriteWholeFile(path, mode, bytes.data(), bytes.size());
    return code == KV_ERROR_SUCCESS ? KV_S_OK : KV_HResultOfFailure(code);
}

CKV_WString ProfileTextFromFile(const std::vector<uint8_t>& data) {
    if (data.size() < 2) {
        return CKV_WString();
    }
    // Integer division drops an odd last byte: 7 bytes give (7 - 2) / 2 = 2 units.
    const size_t units = (data.size() - 2) / 2;
    if (units > static_cast<size_t>(CKV_WString::kMaxLength)) {
        return CKV_WString();
    }
    CKV_WString text;
    KV_WChar* buffer = text.WritableBuffer(static_cast<int>(units));
    if (!buffer) {
        return CKV_WString();
    }
    for (size_t i = 0; i < units; ++i) {
        buffer[i] = static_cast<KV_WChar>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    }
    text.CommitBuffer(static_cast<int>(units));
    return text;
}

std::u16string ProfileLabel(std::u16string_view fileName) {
    // "a.b.xml" gives "a.b", and ".xml" gives an empty label.
    const size_t dot = fileName.rfind(u'.');
    return std::u16string(dot == std::u16string_view::npos ? fileName : fileName.substr(0, dot));
}

KV_HRESULT CreateProfileFile(std::u16string_view folder, std::u16string_view name, std::u16string& path) {
    // The name is appended directly to the folder, so folder must already end with a separator.
    path = folder;
    MakeFreeProfilePath(name, path);
    const CKV_WString document = CKVWatermarkMarkupParse::NewProfileDocument();
    return WriteUnicodeFile(path, KV_CREATE_NEW, document.CStr(), document.GetLength() * 2);
}

bool EncodeForDeployment(const uint8_t* bytes, uint32_t size, CKV_WString& out) {
    uint8_t* stream = nullptr;
    uint32_t streamSize = 0;
    PDF_EncodeFlate(bytes, size, stream, streamSize);
    // The encoder takes an int length, so a larger stream is refused before the cast.
    if (!stream || streamSize == 0 || streamSize > static_cast<uint32_t>(INT32_MAX)) {
        Mem_Free(stream, 0);
        return false;
    }
    const CKV_Base64TextEncoder encoder(u'=');
    // The view only borrows stream, which must therefore be freed after encoding.
    const int length = encoder.EncodeToString(CKV_BStringView(stream, static_cast<int>(streamSize)), out);
    Mem_Free(stream, 0);
    return length > 0;
}
