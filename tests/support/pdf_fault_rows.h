// Files of kinds that once lost objects, hung or cost minutes to open, each made by the PDF
// builder: chains mixing classic tables and cross-reference streams, a large object stream,
// repeated trailers and object headers, a page-count bomb and an entry naming another object.
// The oracle test writes them out and compares what qpdf and pikepdf see with pdfdump.
#ifndef TESTS_SUPPORT_PDF_FAULT_ROWS_H
#define TESTS_SUPPORT_PDF_FAULT_ROWS_H

#include "support/pdf_builder.h"

#include <string>
#include <vector>

namespace kvtest {

// Objects 1 catalog, 2 page tree node and 3 page (612 x 792), with the trailer's Root.
PdfBuilder& PdfOnePage(PdfBuilder& pdf);

struct PdfFaultRow {
    const char* name;
    std::string bytes;
};

// Every row, built anew on each call.
std::vector<PdfFaultRow> PdfFaultRows();
// The bytes of one row by name; empty for an unknown name.
std::string PdfFaultRowBytes(const std::string& name);

// Files without cross-reference data whose one page is followed by count trailer dictionaries
// left open, or by a trailer, count unfinished headers of object 4 and its one whole definition.
std::string PdfRepeatedTrailers(int count);
std::string PdfRepeatedHeaders(int count);

}  // namespace kvtest

#endif
