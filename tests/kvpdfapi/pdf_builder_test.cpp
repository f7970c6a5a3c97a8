// The test PDF builder, checked by qpdf: every kind of file it writes must be one that qpdf
// reads without a warning, with the objects where the builder says they are.
#include "support/kv_test_oracle.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using kvtest::PdfBuilder;

// Each test assembles small PDFs in memory, and RunQpdf writes the bytes to a temporary file and
// hands back the exit status and text of the qpdf command. OnePage supplies a shared body with its
// trailer but no cross-reference section, so a test must call EndSection before it reads the
// bytes. Offsets are also compared with the bytes directly, which needs no qpdf; the rest is
// skipped where the tool is not installed.
bool HaveQpdf() { return std::system("qpdf --version > /dev/null 2>&1") == 0; }

struct QpdfRun {
    int status;
    std::string output;
};

// A second call in the same test overwrites the file of the first, which is fine because each
// command has finished by then.
QpdfRun RunQpdf(const std::string& file, const std::string& args) {
    // One file per test: CTest runs the tests of this program in parallel.
    std::string path = ::testing::TempDir() + "pdf_builder_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                       std::to_string(getpid()) + ".pdf";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // qpdf opens the file.
    std::ofstream(path, std::ios::binary) << file;
    // Warnings go to stderr; merging it into the captured output lets the tests search for them.
    std::string command = "qpdf " + args + " " + path + " 2>&1";
    QpdfRun run{0, ""};
    run.status = KV_TestRunCommandStatus(command, run.output);
    return run;
}

// Uses objects 1 to 4, which leaves 5 free for the tests that add a compressed object.
PdfBuilder OnePage() {
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
        .Stream(4, "", "0 0 m 10 10 l S")
        .Trailer("/Root 1 0 R");
    return pdf;
}

TEST(PdfBuilder, FilesOfEveryKindPassQpdfCheck) {
    if (!HaveQpdf()) {
        GTEST_SKIP() << "qpdf not installed";
    }
    struct Case {
        const char* name;
        PdfBuilder pdf;
    };
    PdfBuilder table = OnePage();
    table.EndSection(PdfBuilder::Xref::Table);

    PdfBuilder stream = OnePage();
    // Object 5 is stored inside object stream 10; the --show-object=5 call below depends on these
    // numbers.
    stream.Compressed(10, 5, "<< /Info (in an object stream) >>").EndSection(PdfBuilder::Xref::Stream);

    PdfBuilder hybrid = OnePage();
    hybrid.Compressed(10, 5, "(compressed)").EndSection(PdfBuilder::Xref::Hybrid);

    // The second section replaces object 4 of the first; /Length 3 matches the three bytes of "q
    // Q".
    PdfBuilder update = OnePage();
    update.EndSection(PdfBuilder::Xref::Table)
        .Object(4, "<< /Length 3 >>\nstream\nq Q\nendstream")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Table);

    PdfBuilder prefixed;
    prefixed.Prefix("junk before the header\n").Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    prefixed.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>").Trailer("/Root 1 0 R").EndSection();

    for (Case c : {Case{"table", table}, Case{"stream", stream}, Case{"hybrid", hybrid},
                   Case{"incremental update", update}, Case{"prefix", prefixed}}) {
        QpdfRun run = RunQpdf(c.pdf.Bytes(), "--check");
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << c.name << "\n" << run.output;
    }

    // Nothing refers to object 5, so it is asked for by number to prove that it can be found
    // through the stream.
    QpdfRun compressed = RunQpdf(stream.Bytes(), "--show-object=5");
    EXPECT_NE(compressed.output.find("(in an object stream)"), std::string::npos) << compressed.output;
    // Getting the old path operators here would mean that the first section had won over the
    // update.
    QpdfRun replaced = RunQpdf(update.Bytes(), "--show-object=4 --raw-stream-data");
    EXPECT_EQ(replaced.output, "q Q");
}

TEST(PdfBuilder, OffsetsPointAtTheObjectsAndDamageIsSeen) {
    PdfBuilder pdf = OnePage();
    // Only the entry of object 3 is falsified: offset 1 falls inside the file header, not at "3 0
    // obj".
    pdf.ForceOffset(3, 1).EndSection();
    const std::string& bytes = pdf.Bytes();
    EXPECT_EQ(bytes.compare(static_cast<size_t>(pdf.OffsetOf(2)), 7, "2 0 obj"), 0);
    EXPECT_EQ(bytes.compare(static_cast<size_t>(pdf.LastXrefOffset()), 4, "xref"), 0);
    // "startxref" itself contains "xref", so an offset pointing into that keyword would pass the
    // line above but fail here.
    EXPECT_EQ(pdf.Find("startxref") > pdf.LastXrefOffset(), true);
    // Skipping only now keeps the byte comparisons above running on machines without qpdf.
    if (!HaveQpdf()) {
        GTEST_SKIP() << "qpdf not installed";
    }
    QpdfRun run = RunQpdf(bytes, "--check");
    EXPECT_NE(run.output.find("WARNING"), std::string::npos) << "a wrong offset must be noticed";
}

}  // namespace
