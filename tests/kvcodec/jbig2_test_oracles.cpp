// The outside readers of the test encoder's files: jbig2dec, and poppler through a PDF.
#include "codec_oracle.h"
#include "jbig2_test_regions.h"
#include "support/pdf_builder.h"

bool JBig2TestHaveJbig2dec() {
    return KV_HaveTool("/usr/bin/jbig2dec");
}

JBig2TestImage JBig2TestJbig2dec(const JBig2Bytes& file) {
    CKV_OracleRun run;
    run.Put("in.jb2", file);
    if (!run.Run("/usr/bin/jbig2dec -q -t pbm -o out.pbm in.jb2 2>/dev/null")) {
        return {};
    }
    return JBig2TestReadPbm(run.Get("out.pbm"));
}

bool JBig2TestHavePoppler() {
    return KV_HaveTool("/usr/bin/pdfimages");
}

JBig2TestImage JBig2TestPoppler(const JBig2Bytes& file, int width, int height) {
    // The embedded stream is the file without its 13-byte header.
    const std::string stream(file.begin() + 13, file.end());
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    kvtest::PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                       "] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>")
        .Stream(4,
                "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                    " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                stream)
        .Stream(5, "", "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q")
        .Trailer("/Root 1 0 R")
        .EndSection();
    CKV_OracleRun run;
    run.Put("in.pdf", pdf.Bytes());
    if (!run.Run("/usr/bin/pdfimages in.pdf out 2>/dev/null")) {
        return {};
    }
    // pdfimages writes the decoded bitmap as it stands, 1 for black.
    return JBig2TestReadPbm(run.Get("out-000.pbm"));
}
