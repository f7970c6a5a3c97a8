// pdfdump FILE [PASSWORD]: prints the objects of a PDF file as one JSON object (see pdf_dump.h).
#include "pdf_dump.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: pdfdump FILE [PASSWORD]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pdfdump: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", kvtest::PdfDumpText(bytes).c_str());
    return 0;
}
