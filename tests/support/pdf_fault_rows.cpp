/*
 * Builds small and large PDF files in memory, each around one unusual structure, and lists them
 * under names. Each helper fills its own PdfBuilder, ends one or more sections and returns the
 * bytes, so rows share no state. Nothing is cached: looking up one row by name builds them all.
 */
#include "support/pdf_fault_rows.h"

#include "support/pdf_builder.h"

namespace kvtest {

// Leaves the section open, so callers can add objects or raw bytes before they call EndSection.
PdfBuilder& PdfOnePage(PdfBuilder& pdf) {
    return pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .Trailer("/Root 1 0 R");
}

namespace {

// An update written with a cross-reference stream over a classic original: it replaces the
// page and adds objects in an object stream.
std::string StreamOverTable() {
    PdfBuilder pdf;
    PdfOnePage(pdf).EndSection(PdfBuilder::Xref::Table);
    // Object 3 is written again at a later offset, and the new section's entry points there. The
    // highest number is then 6, so the cross-reference stream becomes object 7, and Prev leads
    // back to the table.
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Resources 4 0 R >>")
        .Compressed(6, 4, "<< /Font 5 0 R >>")
        .Compressed(6, 5, "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>")
        .EndSection(PdfBuilder::Xref::Stream);
    return pdf.Bytes();
}

// A classic-table update over an original whose objects lie in object streams.
std::string TableOverStream() {
    PdfBuilder pdf;
    pdf.Compressed(7, 1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Compressed(7, 2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .Compressed(7, 3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .Compressed(7, 4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Stream);
    // Page 4 moves out of object stream 7 into the file itself, while 1 to 3 are still reached
    // through Prev, which here leads from a table to a stream.
    pdf.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Note 5 0 R >>")
        .Object(5, "(added by the update)")
        .EndSection(PdfBuilder::Xref::Table);
    return pdf.Bytes();
}

// One object stream of 20,000 objects, every one named from the page.
std::string LargeObjectStream() {
    constexpr int kObjects = 20000;
    PdfBuilder pdf;
    std::string refs;
    for (int n = 0; n < kObjects; ++n) {
        // Members run from 5 to 20004, leaving 1 to 3 for the page tree and 4 for the container.
        pdf.Compressed(4, 5 + n, "<< /I " + std::to_string(n) + " >>");
        refs += std::to_string(5 + n) + " 0 R ";
    }
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /X [" + refs + "] >>")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Stream);
    return pdf.Bytes();
}

}  // namespace

std::string PdfRepeatedTrailers(int count) {
    PdfBuilder pdf;
    PdfOnePage(pdf);
    std::string open;
    for (int i = 0; i < count; ++i) {
        // The dictionary is never closed, so each further trailer keyword falls inside the ones
        // before it. EndSection adds one complete trailer after them all.
        open += "trailer\n<< /Root 1 0 R /Size 4\n";
    }
    pdf.Raw(open);
    return pdf.EndSection(PdfBuilder::Xref::None).Bytes();
}

std::string PdfRepeatedHeaders(int count) {
    PdfBuilder pdf;
    // Size 5 is written by hand and agrees with the trailer EndSection adds, since object 4 is the
    // highest.
    PdfOnePage(pdf).Raw("trailer\n<< /Root 1 0 R /Size 5 >>\n");
    std::string open;
    for (int i = 0; i < count; ++i) {
        // Written as raw text, these headers leave no entry or offset in the builder; only the
        // whole object 4 after them does.
        open += "4 0 obj\n<< /A [\n";
    }
    pdf.Raw(open).Object(4, "<< /Kept true >>");
    return pdf.EndSection(PdfBuilder::Xref::None).Bytes();
}

namespace {

// Nodes whose counts claim 65,534 pages each over a table whose Size is one million; the
// tree holds two pages.
std::string PageCountBomb() {
    PdfBuilder pdf;
    // The root's count is the sum of its two nodes, 2 x 65534 = 131068, so the claims agree with
    // each other though each node has one kid.
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 131068 >>")
        .Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 65534 >>")
        .Object(4, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 65534 >>")
        .Object(5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>")
        .Object(6, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>")
        .Trailer("/Root 1 0 R")
        .ForceSize(1000000);
    return pdf.EndSection(PdfBuilder::Xref::Table).Bytes();
}

// The table entry of the first page points at the second page.
std::string WrongNumberedEntry() {
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>")
        .Trailer("/Root 1 0 R");
    // OffsetOf needs object 4 already written, and EndSection uses up the forced offset, so the
    // order matters. Entries 3 and 4 then share one offset, while the body of object 3 stays in
    // the file unlisted.
    return pdf.ForceOffset(3, pdf.OffsetOf(4)).EndSection(PdfBuilder::Xref::Table).Bytes();
}

}  // namespace

std::vector<PdfFaultRow> PdfFaultRows() {
    return {
        {"stream_over_table", StreamOverTable()},   {"table_over_stream", TableOverStream()},
        {"objstm_20000", LargeObjectStream()},      {"repeated_trailers", PdfRepeatedTrailers(200)},
        {"repeated_headers", PdfRepeatedHeaders(200)},    {"page_count_bomb", PageCountBomb()},
        {"wrong_numbered_entry", WrongNumberedEntry()},
    };
}

std::string PdfFaultRowBytes(const std::string& name) {
    // The temporary vector lives until the loop ends, and the return copies the bytes out of it.
    for (PdfFaultRow& row : PdfFaultRows()) {
        if (name == row.name) {
            return row.bytes;
        }
    }
    return {};
}

}  // namespace kvtest
