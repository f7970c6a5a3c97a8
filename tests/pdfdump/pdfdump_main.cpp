// pdfdump [--password=PASSWORD] FILE: prints the objects of a PDF file as one JSON object (see
// pdf_dump.h), opened with the password's bytes.
#include "pdf_dump.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    static const char kOption[] = "--password=";
    std::string password;
    int arg = 1;
    if (arg < argc && std::strncmp(argv[arg], kOption, sizeof(kOption) - 1) == 0) {
        password = argv[arg++] + sizeof(kOption) - 1;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "usage: pdfdump [--password=PASSWORD] FILE\n");
        return 2;
    }
    std::ifstream in(argv[arg], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pdfdump: cannot read %s\n", argv[arg]);
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", kvtest::PdfDumpText(bytes, password).c_str());
    return 0;
}
