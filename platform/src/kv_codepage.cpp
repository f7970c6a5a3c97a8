#include "kvplatform/kv_codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr char16_t kReplacementUnit = 0xFFFD;
constexpr char kReplacementByte = '?';

// Windows-1252: bytes 0x80-0x9F carry the code page's own letters and marks; the five bytes
// it leaves unassigned there (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the
// same value. Every other byte is its Latin-1 code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr std::array<char16_t, 256> MakeWindows1252Table() {
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return table;
}

constexpr std::array<char16_t, 256> kWindows1252 = MakeWindows1252Table();

int Windows1252Byte(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit < 0x100)) {
        return unit;
    }
    for (int i = 0; i < 32; ++i) {
        if (kWindows1252High[i] == unit) {
            return 0x80 + i;
        }
    }
    return -1;
}

// Single bytes of code page 932 that the system maps and the C library's table refuses.
char16_t CodePage932SingleByte(unsigned char b) {
    switch (b) {
        case 0x80: return 0x0080;
        case 0xA0: return 0xF8F0;
        case 0xFD: return 0xF8F1;
        case 0xFE: return 0xF8F2;
        case 0xFF: return 0xF8F3;
        default: return 0;
    }
}

// One converter per code page and direction, opened on first use. A converter holds shift
// state, so each is used under its own lock and reset before every conversion.
class CKV_Converter {
public:
    CKV_Converter(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~CKV_Converter() {
        if (IsOpen()) {
            iconv_close(m_handle);
        }
    }
    CKV_Converter(const CKV_Converter&) = delete;
    CKV_Converter& operator=(const CKV_Converter&) = delete;

    bool IsOpen() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; onInvalid(output, inputLeft) handles an invalid or cut
    // sequence and answers how many input bytes to skip (0 stops).
    template <typename OnInvalid>
    void Convert(const char* input, size_t inputSize, std::string& output, OnInvalid onInvalid) {
        std::lock_guard<std::mutex> guard(m_mutex);
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input);
        size_t inLeft = inputSize;
        while (inLeft > 0) {
            char chunk[1024];
            char* out = chunk;
            size_t outLeft = sizeof chunk;
            size_t done = iconv(m_handle, &in, &inLeft, &out, &outLeft);
            int error = errno;
            output.append(chunk, sizeof chunk - outLeft);
            if (done != static_cast<size_t>(-1) || error == E2BIG) {
                continue;
            }
            Flush(output);
            size_t skip = onInvalid(output, in, inLeft);
            if (skip == 0 || skip > inLeft) {
                break;
            }
            in += skip;
            inLeft -= skip;
        }
        Flush(output);
    }

private:
    // Writes out what the converter holds back, a character a following mark could combine
    // with (code page 1255), and resets its state.
    void Flush(std::string& output) {
        char tail[64];
        char* out = tail;
        size_t outLeft = sizeof tail;
        iconv(m_handle, nullptr, nullptr, &out, &outLeft);
        output.append(tail, sizeof tail - outLeft);
    }

    iconv_t m_handle;
    std::mutex m_mutex;
};

// The code pages that go through the C library, with its names for them.
struct CKV_IconvPage {
    unsigned codePage;
    const char* name;
};
constexpr CKV_IconvPage kIconvPages[] = {
    {874, "CP874"},   {932, "CP932"},   {936, "CP936"},   {949, "CP949"},   {950, "CP950"},
    {1250, "CP1250"}, {1251, "CP1251"}, {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"},
    {1256, "CP1256"}, {1257, "CP1257"},
};
constexpr int kIconvPageCount = static_cast<int>(sizeof(kIconvPages) / sizeof(kIconvPages[0]));

// The converter of a code page in one direction, opened on first use; null for code pages
// the C library does not convert here.
CKV_Converter* IconvConverter(unsigned codePage, bool decoding) {
    static std::mutex openLock;
    static std::unique_ptr<CKV_Converter> converters[2][kIconvPageCount];
    for (int i = 0; i < kIconvPageCount; ++i) {
        if (kIconvPages[i].codePage != codePage) {
            continue;
        }
        std::lock_guard<std::mutex> guard(openLock);
        std::unique_ptr<CKV_Converter>& converter = converters[decoding ? 0 : 1][i];
        if (!converter) {
            converter = decoding ? std::make_unique<CKV_Converter>("UTF-16LE", kIconvPages[i].name)
                                 : std::make_unique<CKV_Converter>(kIconvPages[i].name, "UTF-16LE");
        }
        return converter->IsOpen() ? converter.get() : nullptr;
    }
    return nullptr;
}

char16_t ReadUnit(const char* utf16le) {
    return static_cast<char16_t>(static_cast<unsigned char>(utf16le[0]) | static_cast<unsigned char>(utf16le[1]) << 8);
}

void AppendUnit(std::string& utf16le, char16_t unit) {
    utf16le.push_back(static_cast<char>(unit & 0xFF));
    utf16le.push_back(static_cast<char>(unit >> 8));
}

bool Decode(unsigned codePage, const char* bytes, size_t size, std::u16string& units) {
    if (codePage == KV_CP_WINDOWS_1252) {
        for (size_t i = 0; i < size; ++i) {
            units.push_back(kWindows1252[static_cast<unsigned char>(bytes[i])]);
        }
        return true;
    }
    if (codePage == KV_CP_UTF16LE) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            units.push_back(ReadUnit(bytes + i));
        }
        if (size % 2) {
            units.push_back(kReplacementUnit);
        }
        return true;
    }
    CKV_Converter* decoder = IconvConverter(codePage, true);
    if (!decoder) {
        return false;
    }
    std::string utf16le;
    decoder->Convert(bytes, size, utf16le, [codePage](std::string& out, const char* at, size_t left) -> size_t {
        char16_t single = codePage == 932 ? CodePage932SingleByte(static_cast<unsigned char>(*at)) : 0;
        AppendUnit(out, single ? single : kReplacementUnit);
        return left > 0 ? 1 : 0;
    });
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        units.push_back(ReadUnit(utf16le.data() + i));
    }
    return true;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

bool Encode(unsigned codePage, const char16_t* units, size_t count, std::string& bytes) {
    if (codePage == KV_CP_WINDOWS_1252) {
        for (size_t i = 0; i < count; ++i) {
            int b = Windows1252Byte(units[i]);
            bytes.push_back(b < 0 ? kReplacementByte : static_cast<char>(b));
        }
        return true;
    }
    if (codePage == KV_CP_UTF16LE) {
        for (size_t i = 0; i < count; ++i) {
            AppendUnit(bytes, units[i]);
        }
        return true;
    }
    CKV_Converter* encoder = IconvConverter(codePage, false);
    if (!encoder) {
        return false;
    }
    std::string utf16le;
    utf16le.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        AppendUnit(utf16le, units[i]);
    }
    encoder->Convert(utf16le.data(), utf16le.size(), bytes, [](std::string& out, const char* at, size_t left) -> size_t {
        // One '?' per unit: a surrogate pair the code page lacks gives two.
        out.push_back(kReplacementByte);
        if (left >= 4) {
            if (IsHighSurrogate(ReadUnit(at)) && IsLowSurrogate(ReadUnit(at + 2))) {
                out.push_back(kReplacementByte);
                return 4;
            }
        }
        return left >= 2 ? 2 : 0;
    });
    return true;
}

// Runs one conversion under the size protocol: a negative count takes the source up to and
// including its terminating zero, a null output or a capacity of 0 asks for the size.
template <typename From, typename To, typename Convert>
int ConvertText(unsigned codePage, const From* source, int count, To* out, int capacity, Convert convert) {
    if (!source || count == 0 || capacity < 0) {
        return 0;
    }
    size_t length = static_cast<size_t>(count);
    if (count < 0) {
        length = 0;
        while (source[length] != 0) {
            ++length;
        }
        ++length;
    }
    std::basic_string<To> result;
    if (!convert(codePage == KV_CP_ACP ? KV_GetACP() : codePage, source, length, result) ||
        result.size() > 0x7FFFFFFF) {
        return 0;
    }
    int size = static_cast<int>(result.size());
    if (!out || capacity == 0) {
        return size;
    }
    if (capacity < size) {
        return 0;
    }
    std::memcpy(out, result.data(), result.size() * sizeof(To));
    return size;
}

}  // namespace

unsigned KV_GetACP() {
    const char* setting = std::getenv("KV_ANSI_CODEPAGE");
    if (!setting || !setting[0]) {
        return KV_CP_WINDOWS_1252;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(setting, &end, 10);
    if (*end != 0) {
        return KV_CP_WINDOWS_1252;
    }
    for (const CKV_IconvPage& page : kIconvPages) {
        if (page.codePage == value) {
            return page.codePage;
        }
    }
    return KV_CP_WINDOWS_1252;
}

int KV_MultiByteToWideChar(unsigned codePage, const char* bytes, int byteCount, char16_t* units, int unitCapacity) {
    return ConvertText(codePage, bytes, byteCount, units, unitCapacity, Decode);
}

int KV_WideCharToMultiByte(unsigned codePage, const char16_t* units, int unitCount, char* bytes, int byteCapacity) {
    return ConvertText(codePage, units, unitCount, bytes, byteCapacity, Encode);
}
