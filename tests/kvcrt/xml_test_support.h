// Helpers of the XML tests: the tree in the plain form that the Python reference prints too,
// and readings of one document in every block size.
#ifndef TESTS_KVCRT_XML_TEST_SUPPORT_H
#define TESTS_KVCRT_XML_TEST_SUPPORT_H

#include "kvcrt/kv_stream.h"
#include "kvcrt/kv_xml.h"

#include <memory>
#include <string>

struct XmlDeleter {
    void operator()(CXML_ElementNode* element) const { delete element; }
};
using XmlTree = std::unique_ptr<CXML_ElementNode, XmlDeleter>;

// name{attr="value" ...}[children], a text child as "text", prefixes as "p:name"; units outside
// printable ASCII and \ " [ ] , { } as \uXXXX. A CDATA text is marked with a leading '!'.
std::string DumpTree(const CXML_ElementNode* element);
std::string QuoteUnits(const CKV_WString& text);

XmlTree ParseText(const std::string& document, bool keepWhitespace = false);

struct ParseResult {
    XmlTree tree;
    std::string dump;       // "null" when there is no tree
    uint32_t endPos = 0;
    bool sameForAllBlockSizes = true;
    std::string mismatch;   // the first block size whose tree or end differs, with its dump
};

// Parses through CXML_ElementNode::Parse on memory, and through the block stream with blocks
// of 1, 2 and 7 bytes: every reading must give the same tree and end position.
ParseResult ParseEveryWay(const std::string& document, bool keepWhitespace = false);

std::u16string ToU16(const CKV_WString& text);
CKV_WString FromU16(const std::u16string& text);

// Runs a command with input on stdin; false when it cannot run. Output and exit code back.
bool RunCommand(const std::string& command, const std::string& input, std::string& output, int& exitCode);
bool HaveCommand(const std::string& name);

#endif
