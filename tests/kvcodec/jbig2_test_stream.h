// Whole JBIG2 files and embedded streams for the tests of the module: file organisations,
// table segments, a file in memory, the module's two operations and jbig2dec's readings.
#ifndef TESTS_KVCODEC_JBIG2_TEST_STREAM_H
#define TESTS_KVCODEC_JBIG2_TEST_STREAM_H

#include "jbig2_test_text.h"

#include <optional>

// Fills in segment numbers from first on.
void JBig2TestNumber(std::vector<JBig2TestSegment>& segments, uint32_t first);
// Page information, the body, end of page; numbered from first.
std::vector<JBig2TestSegment> JBig2TestPage(uint32_t first, uint32_t width, uint32_t height,
                                            std::vector<JBig2TestSegment> body, uint8_t flags = 0,
                                            uint16_t striping = 0);
// Region segment data moved to (x, y) with operator op.
JBig2Bytes JBig2TestPlaced(JBig2Bytes data, int x, int y, int op = 0);
// Immediate generic region data (type 38) of the image, at (0, 0).
JBig2Bytes JBig2TestGenericRegion(const JBig2TestImage& image, const JBig2TestGeneric& params, bool mmr);
// Parameters with the template's nominal adaptive pixels.
JBig2TestGeneric JBig2TestNominal(int gbtemplate, bool tpgdon = false);
JBig2Bytes JBig2TestBE32(uint32_t value);
// Plain new symbols of the images.
std::vector<JBig2TestNewSymbol> JBig2TestPlain(const std::vector<JBig2TestImage>& images);
// Symbol dictionary segment data exporting all the symbols, which come in height classes.
JBig2Bytes JBig2TestDictionarySegment(const JBig2TestDictionary& dict, const std::vector<JBig2TestImage>& symbols);
// Text region segment data; Huffman regions give every symbol a code of the same length.
JBig2Bytes JBig2TestTextSegment(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                const std::vector<JBig2TestInstance>& instances);

enum class JBig2TestOrganisation { kSequential, kRandomAccess, kEmbedded };

// A file of the segments (numbered by the caller): the header with or without a page count,
// then the segments whole (sequential) or all headers before all data (random access).
JBig2Bytes JBig2TestOrganisedFile(const std::vector<JBig2TestSegment>& segments, JBig2TestOrganisation organisation,
                                  bool page_count = true);
// The segments one after another, as a PDF stream or its globals holds them.
JBig2Bytes JBig2TestStream(const std::vector<JBig2TestSegment>& segments);
// Tables segment data (type 53) holding one of the standard tables as a user table.
JBig2Bytes JBig2TestTableSegment(const CJBig2_StandardHuffmanTable& table);

// The module's readings, 1 black; nothing when the operation fails. DecodeStream's rows are
// taken with its inversion undone.
std::optional<JBig2TestImage> JBig2TestDecodeFile(const JBig2Bytes& file);
std::optional<JBig2TestImage> JBig2TestDecodeStream(const JBig2Bytes& stream, const JBig2Bytes& globals, int width,
                                                    int height);
// jbig2dec's reading of an embedded stream with its globals (an empty file when none).
JBig2TestImage JBig2TestJbig2decEmbedded(const JBig2Bytes& stream, const JBig2Bytes& globals);

#endif
