// Pages and oracle runs shared by the fax tests.
#ifndef TESTS_KVCODEC_FAX_TEST_SUPPORT_H
#define TESTS_KVCODEC_FAX_TEST_SUPPORT_H

#include "fax_reference.h"

#include <string>
#include <vector>

// A 1-bit page: rows of (width + 7) / 8 bytes, 1 white, most significant bit first, padding
// bits white.
struct FaxPage {
    int width = 0;
    int height = 0;
    Bytes bits;
    int Pitch() const { return (width + 7) / 8; }
};

// Runs of random lengths (1 to maxRun, some long) of alternating colour.
FaxPage KV_FaxRandomPage(int width, int height, uint32_t seed, int maxRun = 40);
// Text drawn by ghostscript (empty page when gs fails).
FaxPage KV_FaxTextPage(int width, int height, const std::string& text);
// Lines of `bits` (a decoder's output, rows padded to 32 bits) cut to the page's rows.
FaxPage KV_FaxPageFromLines(const Bytes& lines, int width, int height, bool blackIs1);
// The page in the bit sense of BlackIs1 (1 black) when asked.
Bytes KV_FaxPageBits(const FaxPage& page, bool blackIs1);

// Every line the module's decoder answers, concatenated (line pitch padded to 32 bits).
Bytes KV_FaxDecode(const Bytes& source, const FaxParams& params, int width = 0, int height = 0);
// The module's Group 4 encoding; empty when it fails.
Bytes KV_FaxEncodeG4(const FaxPage& page);

// The CCITTFax filter dictionary of PostScript for these parameters.
std::string KV_FaxPostScriptParams(const FaxParams& params, bool endOfBlock = true);

// Runs many ghostscript filter jobs in one process: each job copies its input through a
// filter ("/CCITTFaxEncode" or "/CCITTFaxDecode") with the parameter dictionary given.
struct FaxFilterJob {
    Bytes input;
    std::string filter;
    std::string params;
    Bytes output;
};
bool KV_FaxGhostscriptRun(std::vector<FaxFilterJob>& jobs);

#endif
