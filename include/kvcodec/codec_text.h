// Locale-free reading of decimal numbers for the codecs.
#ifndef KVCODEC_CODEC_TEXT_H
#define KVCODEC_CODEC_TEXT_H

// Parses an optionally signed decimal number with an optional exponent, '.' always being the
// decimal point. `end`, when given, receives the position after the last character used, or
// `text` itself when no digit was found (the result is then 0). Null text gives 0.
double Codec_StrToDouble(const char* text, const char** end);

#endif
