/*
 * Formats printf-style text, narrow or wide, into storage that the caller provides through a
 * callback. FormatPass parses the format and feeds a Sink; text and integers are built here, while
 * floating-point values and pointers go through snprintf. KV_FormatV runs a first pass into a
 * stack buffer that keeps counting after it is full. It then asks for exactly that much room and
 * either copies the buffer or runs a second pass over a fresh copy of the arguments.
 */
#include "kvcrt/kv_basic_format.h"

#include "kvcrt/kv_memory.h"
#include "kvplatform/kv_numeric_locale.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Long matters only to text conversions; integer conversions read the same int for it as for None.
enum class SizePrefix { None, Short, Long, Wide64 };

// Built afresh for each conversion. A width of 0 pads nothing, while a precision of 0 differs from
// none: it can suppress the digits of a zero or all of a string.
struct FieldSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // -1: none given
    SizePrefix size = SizePrefix::None;
};

// The argument list of one pass; each pass works on its own copy.
struct ArgList {
    // va_list is an array type on some platforms and decays when passed to a function. Inside a
    // struct it can go by reference, so every va_arg advances the same list.
    va_list ap;
};

// Collects output units: counts them, and stores them when it has room.
template <typename Unit>
struct Sink {
    // May be null, in which case the sink only counts.
    Unit* out;
    int64_t capacity;
    int64_t count;

    void Put(Unit unit) {
        if (out && count < capacity) {
            out[count] = unit;
        }
        // Counts dropped units too: after an overfull pass, count is the room the whole text
        // needs.
        count++;
    }
    void Repeat(Unit unit, int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            Put(unit);
        }
    }
    // Text of either width: narrow bytes widen as they are, wide units above 0xFF narrow to '?'.
    template <typename Source>
    void PutText(const Source* text, int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            // Goes through the unsigned type so that a byte such as 0xE9 widens to 0x00E9 and not,
            // where char is signed, to 0xFFE9.
            auto value = static_cast<std::make_unsigned_t<Source>>(text[i]);
            if constexpr (sizeof(Unit) < sizeof(Source)) {
                Put(value > 0xFF ? Unit('?') : static_cast<Unit>(value));
            } else {
                Put(static_cast<Unit>(value));
            }
        }
    }
    // Pads text to the field width.
    template <typename Source>
    void PutField(const FieldSpec& spec, const Source* text, int64_t n) {
        // The width is a minimum: longer text is never cut here, only by the precision given to
        // BoundedLength.
        int64_t padding = spec.width > n ? spec.width - n : 0;
        if (!spec.left) {
            Repeat(Unit(' '), padding);
        }
        PutText(text, n);
        if (spec.left) {
            Repeat(Unit(' '), padding);
        }
    }
};

template <typename Text>
int64_t BoundedLength(const Text* text, int precision) {
    int64_t n = 0;
    // The limit is tested before the unit is read, so text with a precision needs no terminator
    // within or after that many units.
    while ((precision < 0 || n < precision) && text[n]) {
        n++;
    }
    return n;
}

// Reads a decimal field; values above the limit saturate just above it.
template <typename Unit>
int ReadNumber(const Unit*& p) {
    int value = 0;
    while (*p >= Unit('0') && *p <= Unit('9')) {
        // Once the value is past the limit it stops growing, but the digits are still skipped so
        // that parsing resumes after them. No digits at all give 0, which is how "%.f" gets
        // precision 0.
        if (value <= KV_FORMAT_MAX_FIELD) {
            value = value * 10 + static_cast<int>(*p - Unit('0'));
        }
        p++;
    }
    return value;
}

// A negative number can only come from a '*' argument. It is refused here, where C would read a
// negative width as left alignment and a negative precision as none.
bool OutsideField(int value) {
    return value < 0 || value > KV_FORMAT_MAX_FIELD;
}

// Formats a double or a pointer through the C library into the sink. `conversion` is the
// printf conversion ("f", "p", ...).
template <typename Unit, typename Value>
bool PutNumber(Sink<Unit>& sink, const FieldSpec& spec, const char* conversion, Value value) {
    // At most nine characters precede the conversion: the percent sign, five flags, and "*.*" for
    // width and precision.
    char format[24];
    int at = 0;
    format[at++] = '%';
    if (spec.left) format[at++] = '-';
    if (spec.plus) format[at++] = '+';
    if (spec.space) format[at++] = ' ';
    if (spec.zero) format[at++] = '0';
    if (spec.alternate) format[at++] = '#';
    format[at++] = '*';
    // Without a given precision the ".*" is left out, so the C library uses its own default.
    if (spec.precision >= 0) {
        format[at++] = '.';
        format[at++] = '*';
    }
    std::strcpy(format + at, conversion);

    auto print = [&](char* out, size_t room) {
        // The number of int arguments must match the number of stars put into the format above.
        return spec.precision >= 0 ? std::snprintf(out, room, format, spec.width, spec.precision, value)
                                   : std::snprintf(out, room, format, spec.width, value);
    };
    char local[512];
    int n = print(local, sizeof local);
    if (n < 0) {
        return false;
    }
    // snprintf returns the length without the terminator, so 511 characters still fit the 512
    // bytes, while 512 need the heap.
    if (static_cast<size_t>(n) < sizeof local) {
        sink.PutText(local, n);
        return true;
    }
    char* big = static_cast<char*>(Mem_AllocateArray(n + 1, 1, 0));
    if (!big) {
        return false;
    }
    // The first call cut the text short but gave its full length, so this one prints all of it
    // again.
    print(big, n + 1);
    sink.PutText(big, n);
    Mem_Free(big, 0);
    return true;
}

// An integer conversion (d i o u x X) as the C library writes it. `magnitude` is the absolute
// value; `sign` is '-', '+', ' ' or 0.
template <typename Unit>
void PutInteger(Sink<Unit>& sink, const FieldSpec& spec, char conversion, unsigned long long magnitude, char sign) {
    // Output is laid out as spaces, sign, prefix, zeros, digits, with the spaces last when
    // left-aligned.
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, with 22 digits.
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are written backwards below. A value of 0 produces none;
    // its "0" comes from the minimum of one digit.
    for (unsigned long long v = magnitude; v != 0; v /= base) {
        digits[count++] = digitSet[v % base];
    }
    // The precision is the least number of digits; 0 with a zero value writes none.
    int64_t minimum = spec.precision >= 0 ? spec.precision : 1;
    // For "%#o" of 8 the digits are "10" and the minimum 1, so it rises to 3 and gives "010". When
    // the precision already forces a leading zero, nothing is added.
    if (conversion == 'o' && spec.alternate && minimum <= count) {
        minimum = count + 1;  // '#' makes the first octal digit a 0
    }
    int64_t zeros = minimum > count ? minimum - count : 0;
    const char* prefix = "";
    if (spec.alternate && magnitude != 0 && base == 16) {
        prefix = conversion == 'X' ? "0X" : "0x";
    }
    int64_t prefixLength = static_cast<int64_t>(std::strlen(prefix)) + (sign ? 1 : 0);
    int64_t padding = spec.width - (prefixLength + zeros + count);
    padding = padding > 0 ? padding : 0;
    // Turns the padding into zeros after the sign: "%08d" of -42 has 5 columns to fill and gives
    // "-0000042". Left alignment or a precision overrides the flag, as in C.
    if (spec.zero && !spec.left && spec.precision < 0) {
        zeros += padding;
        padding = 0;
    }
    if (!spec.left) {
        sink.Repeat(Unit(' '), padding);
    }
    if (sign) {
        sink.Put(Unit(sign));
    }
    sink.PutText(prefix, static_cast<int64_t>(std::strlen(prefix)));
    sink.Repeat(Unit('0'), zeros);
    while (count > 0) {
        sink.Put(Unit(digits[--count]));
    }
    if (spec.left) {
        sink.Repeat(Unit(' '), padding);
    }
}

// One pass over the format; the sink counts, and stores when it has a buffer.
template <typename Unit>
KV_FormatStatus FormatPass(const Unit* format, ArgList& args, Sink<Unit>& sink) {
    using Narrow = char;
    using Wide = KV_WChar;
    constexpr bool kWideOutput = std::is_same_v<Unit, Wide>;

    for (const Unit* p = format; *p; p++) {
        if (*p != Unit('%')) {
            sink.Put(*p);
            continue;
        }
        p++;
        if (*p == Unit('%')) {
            sink.Put(*p);
            continue;
        }
        FieldSpec spec;
        // Flags may come in any order and repeat. A leading 0 is taken here and so never starts
        // the width: "%08d" is the zero flag and width 8.
        for (;; p++) {
            if (*p == Unit('-')) spec.left = true;
            else if (*p == Unit('+')) spec.plus = true;
            else if (*p == Unit(' ')) spec.space = true;
            else if (*p == Unit('0')) spec.zero = true;
            else if (*p == Unit('#')) spec.alternate = true;
            else break;
        }
        if (*p == Unit('*')) {
            // Star arguments are consumed in the order written, width before precision before the
            // value.
            spec.width = va_arg(args.ap, int);
            p++;
        } else {
            spec.width = ReadNumber(p);
        }
        if (OutsideField(spec.width)) {
            return KV_FORMAT_BAD_WIDTH;
        }
        if (*p == Unit('.')) {
            p++;
            if (*p == Unit('*')) {
                spec.precision = va_arg(args.ap, int);
                p++;
            } else {
                spec.precision = ReadNumber(p);
            }
            if (OutsideField(spec.precision)) {
                return KV_FORMAT_BAD_PRECISION;
            }
        }
        // Prefixes may pile up, and the last one that sets a size wins. F, L and N are skipped
        // without effect, so "%Lf" still reads a double. "I64" and "ll" step over their extra
        // letters here and the final one in the loop header.
        for (;; p++) {
            if (p[0] == Unit('I') && p[1] == Unit('6') && p[2] == Unit('4')) {
                spec.size = SizePrefix::Wide64;
                p += 2;
            } else if (p[0] == Unit('l') && p[1] == Unit('l')) {
                spec.size = SizePrefix::Wide64;
                p++;
            } else if (*p == Unit('h')) {
                spec.size = SizePrefix::Short;
            } else if (*p == Unit('l')) {
                spec.size = SizePrefix::Long;
            } else if (*p != Unit('F') && *p != Unit('L') && *p != Unit('N')) {
                break;
            }
        }
        // The format ended inside a conversion. Leaving now keeps the loop from stepping past the
        // terminator; the unfinished conversion writes nothing and the pass succeeds.
        if (!*p) {
            break;
        }
        const Unit conversion = *p;
        // c and s are of the output's width, C and S of the other; 'h' and 'l' decide.
        bool lowerCase = conversion == Unit('c') || conversion == Unit('s');
        // With char output, "%S" has lowerCase false, equal to kWideOutput, and reads wide text;
        // "%s" compares true with false and reads narrow text.
        bool wideText = spec.size == SizePrefix::Short  ? false
                        : spec.size == SizePrefix::Long ? true
                                                        : lowerCase == kWideOutput;
        // The cast lets one set of labels serve both unit types.
        switch (static_cast<char16_t>(conversion)) {
            case u'c':
            case u'C': {
                // Characters arrive promoted to int. A zero is written like any other unit, and
                // KV_FormatV later ends the reported length there.
                int value = va_arg(args.ap, int);
                if (wideText) {
                    Wide unit = static_cast<Wide>(value);
                    sink.PutField(spec, &unit, 1);
                } else {
                    Narrow byte = static_cast<Narrow>(value);
                    sink.PutField(spec, &byte, 1);
                }
                break;
            }
            case u's':
            case u'S': {
                if (wideText) {
                    const Wide* text = va_arg(args.ap, const Wide*);
                    if (!text) {
                        text = u"(null)";
                    }
                    sink.PutField(spec, text, BoundedLength(text, spec.precision));
                } else {
                    const Narrow* text = va_arg(args.ap, const Narrow*);
                    if (!text) {
                        text = "(null)";
                    }
                    sink.PutField(spec, text, BoundedLength(text, spec.precision));
                }
                break;
            }
            case u'd':
            case u'i':
            case u'o':
            case u'u':
            case u'x':
            case u'X': {
                char letter = static_cast<char>(conversion);
                if (letter == 'd' || letter == 'i') {
                    // A short is passed as an int and cut back to 16 bits, so "%hd" of 65537
                    // prints 1.
                    long long value = spec.size == SizePrefix::Wide64  ? va_arg(args.ap, long long)
                                      : spec.size == SizePrefix::Short ? static_cast<short>(va_arg(args.ap, int))
                                                                       : va_arg(args.ap, int);
                    char sign = value < 0 ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
                    auto magnitude = static_cast<unsigned long long>(value);
                    if (value < 0) {
                        // Negating in unsigned arithmetic also works for the lowest long long,
                        // whose positive value does not fit the signed type.
                        magnitude = 0ULL - magnitude;
                    }
                    PutInteger(sink, spec, letter, magnitude, sign);
                } else {
                    unsigned long long value =
                        spec.size == SizePrefix::Wide64  ? va_arg(args.ap, unsigned long long)
                        : spec.size == SizePrefix::Short ? static_cast<unsigned short>(va_arg(args.ap, unsigned))
                                                         : va_arg(args.ap, unsigned);
                    // The plus and space flags do not apply to unsigned conversions, hence no
                    // sign.
                    PutInteger(sink, spec, letter, value, 0);
                }
                break;
            }
            case u'p':
                // C defines no precision for "%p", so a given one is dropped before snprintf sees
                // it.
                spec.precision = -1;
                if (!PutNumber(sink, spec, "p", va_arg(args.ap, void*))) {
                    return KV_FORMAT_FAILED;
                }
                break;
            case u'e':
            case u'E':
            case u'f':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                char modifier[2] = {static_cast<char>(conversion), 0};
                if (!PutNumber(sink, spec, modifier, va_arg(args.ap, double))) {
                    return KV_FORMAT_FAILED;
                }
                break;
            }
            case u'n': {
                // Includes units the sink had no room for, so the number is right even in a pass
                // that overflows. When a second pass runs, the target is written again. A null
                // target is consumed but not written.
                int64_t count = sink.count;
                if (spec.size == SizePrefix::Wide64) {
                    if (auto* target = va_arg(args.ap, long long*)) *target = count;
                } else if (spec.size == SizePrefix::Short) {
                    if (auto* target = va_arg(args.ap, short*)) *target = static_cast<short>(count);
                } else {
                    if (auto* target = va_arg(args.ap, int*)) *target = static_cast<int>(count);
                }
                break;
            }
            default:
                // An unknown letter is written as itself, without padding, and takes no argument
                // of its own: "%5y" gives "y".
                sink.Put(conversion);
                break;
        }
    }
    return KV_FORMAT_OK;
}

template <typename Unit>
KV_FormatStatus RunPass(const Unit* format, va_list args, Sink<Unit>& sink) {
    ArgList copy;
    // Reading with va_arg uses a list up, so the caller's list stays untouched for a possible
    // second pass.
    va_copy(copy.ap, args);
    KV_FormatStatus status = FormatPass(format, copy, sink);
    va_end(copy.ap);
    return status;
}

}  // namespace

const char* KV_FormatStatusText(KV_FormatStatus status) {
    switch (status) {
        case KV_FORMAT_BAD_WIDTH:
            return "Bad width";
        case KV_FORMAT_BAD_PRECISION:
            return "Bad precision";
        // Success and general failure have no text of their own, so callers must expect null.
        default:
            return nullptr;
    }
}

// The callback gets the length without terminator and must return storage for one unit more,
// because a zero is written after the text. It is not called for an error in the first pass or for
// empty text, so the caller handles those itself. The length stays 0 unless formatting succeeds.
template <typename Unit>
KV_FormatStatus KV_FormatV(const Unit* format, va_list args, KV_FormatReserve<Unit> reserve, void* context,
                           int* length) {
    *length = 0;
    CKV_CNumericScope numbers;
    // Short texts are made in one pass on the stack; longer ones are measured by that pass
    // and written by a second one.
    Unit local[256];
    Sink<Unit> first{local, 256, 0};
    KV_FormatStatus status = RunPass(format, args, first);
    if (status != KV_FORMAT_OK || first.count == 0) {
        return status;
    }
    if (first.count > INT_MAX) {
        return KV_FORMAT_FAILED;
    }
    int room = static_cast<int>(first.count);
    Unit* out = reserve(context, room);
    if (!out) {
        return KV_FORMAT_FAILED;
    }
    int64_t written = room;
    // The stack buffer holds no terminator, so a text of exactly 256 units is still complete in
    // it.
    if (first.count <= first.capacity) {
        std::memcpy(out, local, room * sizeof(Unit));
    } else {
        Sink<Unit> second{out, room, 0};
        status = RunPass(format, args, second);
        if (status != KV_FORMAT_OK) {
            return status;
        }
        // The second pass reads the caller's arguments anew, so its count may differ if their text
        // has changed. The sink stops storing at room, and the smaller number places the
        // terminator.
        written = second.count < room ? second.count : room;
    }
    out[written] = 0;
    int end = 0;
    // The length ends at the first zero unit: "a%cb" with a zero character writes 3 units but
    // reports 1.
    while (end < written && out[end]) {
        end++;
    }
    *length = end;
    return KV_FORMAT_OK;
}

// The template body is visible only here, so these are the unit types other sources can link
// against.
template KV_FormatStatus KV_FormatV<char>(const char*, va_list, KV_FormatReserve<char>, void*, int*);
template KV_FormatStatus KV_FormatV<KV_WChar>(const KV_WChar*, va_list, KV_FormatReserve<KV_WChar>, void*, int*);
