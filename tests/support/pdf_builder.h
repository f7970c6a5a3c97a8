// Writes PDF files for tests, byte by byte, with the offsets computed as they are written:
// objects, streams, object streams, classic cross-reference tables, cross-reference streams,
// hybrid files, incremental updates, and deliberate damage.
//
//   kvtest::PdfBuilder pdf;
//   pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
//      .Object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
//      .Trailer("/Root 1 0 R")
//      .EndSection(kvtest::PdfBuilder::Xref::Table);
//   std::string file = pdf.Bytes();
#ifndef TESTS_SUPPORT_PDF_BUILDER_H
#define TESTS_SUPPORT_PDF_BUILDER_H

#include <map>
#include <string>
#include <vector>

namespace kvtest {

class PdfBuilder {
public:
    enum class Xref {
        Table,   // a classic table
        Stream,  // a cross-reference stream
        Hybrid,  // a classic table for objects in the file, XRefStm for those in object streams
        None,    // only the trailer, no cross-reference and no startxref
    };

    explicit PdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");

    // Bytes before the header; every offset counts from the header.
    PdfBuilder& Prefix(const std::string& bytes);
    // "num gen obj" body "endobj".
    PdfBuilder& Object(int num, const std::string& body, int gen = 0);
    // A stream object whose Length is the size of data, after the other dictionary entries.
    PdfBuilder& Stream(int num, const std::string& entries, const std::string& data, int gen = 0);
    // A stream object with the Length entry's text given as it is ("10", "7 0 R", or "" for none).
    PdfBuilder& StreamWithLength(int num, const std::string& entries, const std::string& data,
                                 const std::string& lengthText, int gen = 0);
    // An object inside the object stream `container`, written when the section ends.
    PdfBuilder& Compressed(int container, int num, const std::string& body);
    // Bytes appended as they are.
    PdfBuilder& Raw(const std::string& bytes);

    // Trailer entries besides Size, Prev and XRefStm, e.g. "/Root 1 0 R".
    PdfBuilder& Trailer(const std::string& entries);
    // Ends a section: its object streams, its cross-reference, trailer and startxref. Objects
    // added afterwards form an incremental update whose Prev names this section.
    // xrefStreamNum numbers the cross-reference stream (0: one above the highest object).
    PdfBuilder& EndSection(Xref kind = Xref::Table, int xrefStreamNum = 0);

    // Damage applied when cross-references are written: the entry of num gets this offset.
    PdfBuilder& ForceOffset(int num, long offset);
    // The number after the next "startxref".
    PdfBuilder& ForceStartxref(long offset);
    // The Size written in the next trailer.
    PdfBuilder& ForceSize(long size);
    // The Prev written in the next trailer or cross-reference stream.
    PdfBuilder& ForcePrev(long offset);

    // Damage applied to the bytes written so far (positions in the whole file).
    PdfBuilder& Overwrite(size_t at, const std::string& bytes);
    PdfBuilder& Truncate(size_t size);

    const std::string& Bytes() const { return m_bytes; }
    size_t HeaderOffset() const { return m_prefixLength; }
    // Position of object num relative to the header (its newest version), or -1.
    long OffsetOf(int num) const;
    // Position of the last cross-reference section relative to the header, or -1.
    long LastXrefOffset() const { return m_lastXref; }
    // Position relative to the header of the end of the bytes written so far.
    long Position() const { return static_cast<long>(m_bytes.size() - m_prefixLength); }
    // Offset of the first occurrence of text at or after from (relative to the header), or -1.
    long Find(const std::string& text, long from = 0) const;

private:
    struct Entry {
        int type;     // 1 in the file, 2 in an object stream
        long field2;  // offset, or number of the object stream
        int field3;   // generation, or index in the object stream
    };

    void WriteObjectStreams();
    void WriteTable(const std::map<int, Entry>& entries, bool withFree);
    std::string TrailerEntries(int size, long prevOffset) const;
    std::string StreamRecords(const std::map<int, Entry>& entries, std::string& index) const;

    std::string m_bytes;
    size_t m_prefixLength = 0;
    std::string m_header;
    bool m_headerWritten = false;
    std::map<int, Entry> m_section;
    std::map<int, long> m_allOffsets;
    std::map<int, std::vector<std::pair<int, std::string>>> m_objectStreams;
    std::string m_trailer;
    int m_highest = 0;
    long m_lastXref = -1;
    std::map<int, long> m_forcedOffsets;
    long m_forcedStartxref = -1;
    long m_forcedSize = -1;
    long m_forcedPrev = -1;
};

}  // namespace kvtest

#endif
