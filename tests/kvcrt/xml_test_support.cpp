/*
 * Writes element trees as one line of text and parses the same document in several ways to compare
 * those lines. The parse from memory sets the reference; streams handing out 1, 2 and 7 bytes at a
 * time must give the same dump and end position, and the first difference is recorded. The command
 * helpers go through the shell, with the input passed by way of a temporary file.
 */
#include "xml_test_support.h"

#include "support/kv_chunked_stream.h"
#include "support/kv_test_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

std::u16string ToU16(const CKV_WString& text) {
    return std::u16string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

CKV_WString FromU16(const std::u16string& text) {
    return CKV_WString(text.data(), static_cast<int>(text.size()));
}

std::string QuoteUnits(const CKV_WString& text) {
    std::string out = "\"";
    for (char16_t unit : ToU16(text)) {
        if (unit >= 0x20 && unit <= 0x7E && std::string("\\\"[],{}").find(static_cast<char>(unit)) == std::string::npos) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            // Backslash, u, four digits and the terminator take 7 of the 8 bytes, as a 16-bit unit
            // has at most four hex digits.
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", unit);
            out += escaped;
        }
    }
    return out + "\"";
}

static std::string QualifiedName(const CKV_BString& prefix, const CKV_BString& name) {
    std::string out;
    if (!prefix.IsEmpty()) {
        out.append(prefix.CStr(), static_cast<size_t>(prefix.GetLength()));
        out += ':';
    }
    out.append(name.CStr(), static_cast<size_t>(name.GetLength()));
    return out;
}

std::string DumpTree(const CXML_ElementNode* element) {
    if (!element) {
        return "null";
    }
    std::string out = QualifiedName(element->GetPrefix(), element->GetTag()) + "{";
    for (int i = 0; i < element->CountAttrs(); ++i) {
        const CXML_Attribute* attr = element->GetAttr(i);
        out += (i ? " " : "") + QualifiedName(attr->m_Prefix, attr->m_Name) + "=" + QuoteUnits(attr->m_Value);
    }
    out += "}[";
    for (int i = 0; i < element->CountChildren(); ++i) {
        out += i ? "," : "";
        // Null for a child index means the child is text, which then carries a ! when it is CDATA.
        if (const CXML_ElementNode* child = element->GetChildElement(i)) {
            out += DumpTree(child);
        } else {
            out += (element->IsCData(i) ? "!" : "") + QuoteUnits(element->GetTextContent(i));
        }
    }
    return out + "]";
}

XmlTree ParseText(const std::string& document, bool keepWhitespace) {
    return XmlTree(
        CXML_ElementNode::Parse(document.data(), static_cast<uint32_t>(document.size()), keepWhitespace));
}

ParseResult ParseEveryWay(const std::string& document, bool keepWhitespace) {
    ParseResult result;
    result.tree.reset(CXML_ElementNode::Parse(document.data(), static_cast<uint32_t>(document.size()),
                                              keepWhitespace, &result.endPos));
    result.dump = DumpTree(result.tree.get());
    for (uint32_t blockSize : {1u, 2u, 7u}) {
        CKV_ChunkedBufferRead stream(reinterpret_cast<const uint8_t*>(document.data()), document.size(), blockSize);
        uint32_t endPos = 0;
        XmlTree tree(CXML_ElementNode::Parse(&stream, keepWhitespace, &endPos));
        std::string dump = DumpTree(tree.get());
        // The stream lives on this function's stack, so a parser that released it counts as a
        // mismatch even when the trees agree.
        if (dump != result.dump || endPos != result.endPos || stream.WasReleased()) {
            result.sameForAllBlockSizes = false;
            result.mismatch = "block size " + std::to_string(blockSize) + ": " + dump + " end " +
                              std::to_string(endPos) + (stream.WasReleased() ? " (stream released)" : "");
            break;
        }
    }
    return result;
}

bool HaveCommand(const std::string& name) {
    std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool RunCommand(const std::string& command, const std::string& input, std::string& output, int& exitCode) {
    char inputPath[] = "/tmp/kv_xml_test_XXXXXX";
    int fd = mkstemp(inputPath);
    if (fd < 0) {
        return false;
    }
    close(fd);
    {
        // The braces close the file, and so flush it, before the command opens it for reading.
        std::ofstream in(inputPath, std::ios::binary);
        in.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    std::string full = command + " < " + inputPath;
    const int status = KV_TestRunCommandStatus(full, output);
    // Comes before the status check so that the file goes away on failure too.
    std::filesystem::remove(inputPath);
    if (status == -1) {
        return false;
    }
    // -1 reports a command that was ended by a signal and has no exit code.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}
