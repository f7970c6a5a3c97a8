// pdfrows DIR: writes the PDF fault rows of the test builder into DIR, one NAME.pdf each, for
// the oracle test that compares them with qpdf and pikepdf.
#include "support/pdf_fault_rows.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdfrows DIR\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    for (const kvtest::PdfFaultRow& row : kvtest::PdfFaultRows()) {
        std::ofstream out(std::filesystem::path(argv[1]) / (std::string(row.name) + ".pdf"), std::ios::binary);
        out << row.bytes;
        if (!out) {
            std::fprintf(stderr, "pdfrows: cannot write %s\n", row.name);
            return 1;
        }
    }
    return 0;
}
