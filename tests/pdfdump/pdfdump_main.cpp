// pdfdump [--in-memory] [--password=PASSWORD] FILE: prints the objects of a PDF file as one JSON
// object (see pdf_dump.h), opened with the password's bytes (with --in-memory, over the bytes
// themselves instead of through a reader).
// pdfdump --streams DIR FILE [PASSWORD]: writes every stream's decoded data (images to their
// samples) to DIR/<objnum>.bin; a stream that cannot be decoded writes no file.
#include "pdf_dump.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool ReadFile(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pdfdump: cannot read %s\n", path);
        return false;
    }
    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    static const char kOption[] = "--password=";
    std::string bytes;
    if (argc >= 4 && argc <= 5 && std::strcmp(argv[1], "--streams") == 0) {
        if (!ReadFile(argv[3], bytes)) {
            return 1;
        }
        return kvtest::PdfDumpStreams(bytes, argc == 5 ? argv[4] : "", argv[2]) < 0 ? 1 : 0;
    }
    std::string password;
    int arg = 1;
    const bool inMemory = arg < argc && std::strcmp(argv[arg], "--in-memory") == 0;
    arg += inMemory ? 1 : 0;
    if (arg < argc && std::strncmp(argv[arg], kOption, sizeof(kOption) - 1) == 0) {
        password = argv[arg++] + sizeof(kOption) - 1;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "usage: pdfdump [--in-memory] [--password=PASSWORD] FILE | pdfdump --streams DIR FILE [PASSWORD]\n");
        return 2;
    }
    if (!ReadFile(argv[arg], bytes)) {
        return 1;
    }
    std::printf("%s\n", kvtest::PdfDumpText(bytes, password, inMemory).c_str());
    return 0;
}
