// The generated corpus: whole files and embedded streams made by the test encoder, one per
// feature, each read by the module (DecodeFile, or DecodeStream for embedded streams) and by
// jbig2dec, both compared with the source drawing. Differences that are known and meant are
// listed below with their reasons; any other fails. The summary by feature group is printed and
// written to jbig2_corpus_summary.txt in the build tree's test artefacts, and every case's bytes
// to jbig2_corpus/ beside it.
#include "jbig2_test_halftone.h"
#include "jbig2_test_stream.h"
#include "jbig2_test_text.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// One case ties the drawing that readers must reproduce to the segments that encode it. `globals`
// reach a reader only when the organisation is embedded, while the other organisations turn
// `segments` alone into a whole file.
struct CorpusCase {
    std::string name;  // group/case
    JBig2TestImage source;
    std::vector<JBig2TestSegment> globals;
    std::vector<JBig2TestSegment> segments;
    JBig2TestOrganisation organisation = JBig2TestOrganisation::kSequential;
    // Read only when a whole file is built. Setting it to false also keeps poppler from being
    // asked about the case.
    bool page_count = true;
};

// Which reader differs from the source, and why. A jbig2dec difference holds only where poppler
// reads the source.
struct ExpectedDifference {
    // An fnmatch pattern for the full group/case name. Halftone names pass through Slug first, so
    // patterns for them must be lower case with single dashes.
    const char* pattern;
    const char* reader;  // "ours" or "jbig2dec"
    const char* reason;
};

// An entry excuses one reader only: REPLACE is listed for "ours", so a jbig2dec difference in that
// same case still fails. An entry whose difference has gone does not fail the test, it is just
// noted in the summary.
const ExpectedDifference kExpectedDifferences[] = {
    {"departure/replace-composes-as-or", "ours", "REPLACE (operator 4) is composed as OR"},
    {"departure/unknown-height-as-tall-as-regions", "ours",
     "an unknown-height page is as tall as its placed regions, not as its last end-of-stripe row"},
    {"departure/unknown-height-as-tall-as-regions", "jbig2dec", "jbig2dec 0.19 also ends the page at its last region"},
    {"refinement/intermediate-*", "jbig2dec", "jbig2dec 0.19 draws intermediate regions on the page as well"},
    {"refinement/page-area", "jbig2dec", "jbig2dec 0.19 refines the page from (0, 0), not the area the region covers"},
    {"text/huffman-refined", "jbig2dec",
     "jbig2dec 0.19 reads refined instances of Huffman text regions otherwise (recorded earlier)"},
    {"text/user-tables", "jbig2dec", "jbig2dec 0.19 reads text regions with user tables otherwise"},
    {"halftone/*default-pixel-1*", "jbig2dec",
     "jbig2dec 0.19 fills a halftone region of default pixel 1 with bytes of 1 (recorded earlier, poppler agrees "
     "with us)"},
    {"halftone/*mmr*", "jbig2dec",
     "jbig2dec 0.19 reads MMR gray-scale planes otherwise than their end-of-block codes lie (recorded earlier, "
     "poppler agrees with us)"},
};

// Composes a region onto the page with its top left corner at (x, y), dropping whatever falls
// outside. Negative offsets therefore cut a piece out of a larger image: at (-10, -8), region
// pixel (10, 8) lands on page pixel (0, 0).
void Draw(JBig2TestImage& page, const JBig2TestImage& region, int x, int y, int op) {
    for (int j = 0; j < region.height; ++j) {
        for (int i = 0; i < region.width; ++i) {
            if (x + i < 0 || y + j < 0 || x + i >= page.width || y + j >= page.height) {
                continue;
            }
            const int d = page.At(x + i, y + j);
            const int s = region.At(i, j);
            // The operators are numbered as in the region flags: 0 OR, 1 AND, 2 XOR, 3 XNOR, and
            // anything else replaces. Pixels must be exactly 0 or 1, or 1 - (d ^ s) leaves that
            // range.
            const int v = op == 0 ? (d | s) : op == 1 ? (d & s) : op == 2 ? (d ^ s) : op == 3 ? 1 - (d ^ s) : s;
            page.Set(x + i, y + j, v);
        }
    }
}

JBig2TestImage Filled(int w, int h, int value) {
    JBig2TestImage image(w, h);
    std::fill(image.pixels.begin(), image.pixels.end(), static_cast<uint8_t>(value));
    return image;
}

void AddGeneric(std::vector<CorpusCase>& cases, std::mt19937& random) {
    // The 61 by 37 region at (5, 7) ends at column 65 and row 43 of a 70 by 50 page, so there is a
    // margin on all sides and a misplaced region shows as differing pixels.
    for (int t = 0; t < 4; ++t) {
        for (bool tpgdon : {false, true}) {
            const JBig2TestImage image = JBig2TestRandomImage(61, 37, random, 0.3, 0.3);
            JBig2TestImage page(70, 50);
            Draw(page, image, 5, 7, 0);
            cases.push_back(
                {"generic/template-" + std::to_string(t) + (tpgdon ? "-tpgdon" : ""),
                 page,
                 {},
                 JBig2TestPage(0, 70, 50,
                               {JBig2TestSegmentOf(38, JBig2TestPlaced(JBig2TestGenericRegion(
                                                                           image, JBig2TestNominal(t, tpgdon), false),
                                                                       5, 7))})});
        }
    }
    JBig2TestGeneric moved;  // adaptive pixels away from their nominal places
    const JBig2TestImage image = JBig2TestRandomImage(40, 30, random, 0.4, 0.2);
    cases.push_back({"generic/template-0-moved-at",
                     image,
                     {},
                     JBig2TestPage(0, 40, 30, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(image, moved, false))})});
    const JBig2TestImage wide = JBig2TestRandomImage(77, 29, random, 0.2, 0.5);
    cases.push_back({"generic/mmr",
                     wide,
                     {},
                     JBig2TestPage(0, 77, 29, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(wide, {}, true))})});
    // The operators over a first region; REPLACE is a departure.
    for (int op = 0; op < 5; ++op) {
        // Both images are about half set, so all four pairs of old and new pixel values occur and
        // the operators give different pages. The second region covers columns 6 to 25 and rows 3
        // to 16; around it the first must stay unchanged.
        const JBig2TestImage under = JBig2TestRandomImage(30, 20, random, 0.5);
        const JBig2TestImage over = JBig2TestRandomImage(20, 14, random, 0.5);
        JBig2TestImage page(30, 20);
        Draw(page, under, 0, 0, 0);
        // For operator 4 the source is drawn with a true REPLACE. The module composes it as OR, so
        // this drawing is meant to differ from what it reads, and the case name must match the
        // entry in kExpectedDifferences.
        Draw(page, over, 6, 3, op);
        cases.push_back(
            {op == 4 ? "departure/replace-composes-as-or" : "generic/operator-" + std::to_string(op),
             page,
             {},
             JBig2TestPage(
                 0, 30, 20,
                 {JBig2TestSegmentOf(38, JBig2TestGenericRegion(under, JBig2TestNominal(1), false)),
                  JBig2TestSegmentOf(
                      38, JBig2TestPlaced(JBig2TestGenericRegion(over, JBig2TestNominal(2), false), 6, 3, op))})});
    }
    // Data of unknown length ends with its end marker and the row count.
    for (bool mmr : {false, true}) {
        const JBig2TestImage region = JBig2TestRandomImage(45, 21, random, 0.4, 0.3);
        JBig2TestSegment segment = JBig2TestSegmentOf(38, JBig2TestGenericRegion(region, JBig2TestNominal(0), mmr));
        // The end marker of MMR data is two zero bytes, which are added here. Nothing is added to
        // arithmetic data, whose marker is 0xFF 0xAC.
        if (mmr) {
            segment.data.insert(segment.data.end(), {0, 0});
        }
        // The count must equal the region's height of 21 above, and it has to come after the
        // marker, because a reader finds the end of the data by the marker and then takes the next
        // four bytes as the number of rows.
        const JBig2Bytes rows = JBig2TestBE32(21);
        segment.data.insert(segment.data.end(), rows.begin(), rows.end());
        segment.unknown_length = true;
        cases.push_back({std::string("generic/unknown-length-") + (mmr ? "mmr" : "arith"),
                         region,
                         {},
                         JBig2TestPage(0, 45, 21, {segment})});
    }
}

// Builds the data of a refinement region segment in the order a reader takes it: region
// information, one flags byte, the adaptive pixels for template 0 only, then the coded bitmap. The
// callers pass an image and a reference of equal size, and the reference must be the very bitmap
// the reader will have at that point, or decoding drifts from the first wrong context.
JBig2Bytes RefinementSegment(const JBig2TestImage& image, const JBig2TestImage& reference,
                             const JBig2TestRefinement& params, int x, int y) {
    JBig2Bytes out = JBig2TestRegionInfo(image.width, image.height, x, y);
    // Bit 0 holds the template and bit 1 the typical prediction switch, so template 1 with
    // prediction gives 3.
    out.push_back(static_cast<uint8_t>(params.grtemplate | (params.tpgron ? 2 : 0)));
    if (params.grtemplate == 0) {
        for (int at : params.at) {
            // Offsets are signed and go out as two's complement bytes, -1 becoming 0xFF. Template
            // 1 has no adaptive pixels, so writing these bytes for it would shift the coded data.
            out.push_back(static_cast<uint8_t>(at));
        }
    }
    const JBig2Bytes data = JBig2TestRefinementData(image, reference, params);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A copy of the image with about one pixel in `rate` flipped.
JBig2TestImage Noisy(const JBig2TestImage& image, std::mt19937& random, int rate) {
    JBig2TestImage out = image;
    for (uint8_t& p : out.pixels) {
        // One number is drawn per pixel whether or not it flips. A rate of 1 flips the whole
        // image, and 0 would divide by zero.
        if (random() % rate == 0) {
            p ^= 1;
        }
    }
    return out;
}

// Makes symbols of varied size, three to a height. For a count of 7 the widths by height are, once
// sorted, 2, 3 and 7 at height 3, then 4, 8 and 9 at height 5, then 5 at height 7.
std::vector<JBig2TestImage> Symbols(std::mt19937& random, int count) {
    std::vector<JBig2TestImage> symbols;
    for (int i = 0; i < count; ++i) {
        symbols.push_back(JBig2TestRandomImage(2 + (i * 5) % 9, 3 + i / 3 * 2, random, 0.5));
    }
    // Height classes, widths growing within each (the Huffman width steps are not negative).
    std::sort(symbols.begin(), symbols.end(), [](const JBig2TestImage& a, const JBig2TestImage& b) {
        // Sizes do not repeat for up to nine symbols, since (i * 5) % 9 takes nine different
        // values, so the order does not depend on how std::sort treats equals. Instance ids index
        // this sorted list, so it must not be reordered once instances are drawn.
        return std::make_pair(a.height, a.width) < std::make_pair(b.height, b.width);
    });
    return symbols;
}

// Places symbols at random. Both sides of the region must be greater than 4, as the modulus would
// otherwise be zero or wrap to a huge number. No room is kept for a symbol's own size, so one can
// stick out over the region's edge, and overlaps are possible too.
std::vector<JBig2TestInstance> Instances(std::mt19937& random, const std::vector<JBig2TestImage>& symbols, int count,
                                         int width, int height, bool refine) {
    std::vector<JBig2TestInstance> instances;
    for (int i = 0; i < count; ++i) {
        JBig2TestInstance instance;
        instance.id = static_cast<uint32_t>(random() % symbols.size());
        instance.x = static_cast<int>(random() % static_cast<unsigned>(width - 4));
        instance.y = static_cast<int>(random() % static_cast<unsigned>(height - 4));
        // At most every third instance is refined, and symbols of height 3 are left out, so a
        // refined text region mixes plain and refined instances.
        if (refine && i % 3 == 0 && symbols[instance.id].height >= 4) {
            instance.refine = true;
            // The refined bitmap is one pixel wider than its symbol and equally high, so the coded
            // size differences are 1 and 0. Its pixels are drawn afresh and owe nothing to the
            // symbol, which leaves the coded refinement to carry the whole picture.
            instance.refined =
                JBig2TestRandomImage(symbols[instance.id].width + 1, symbols[instance.id].height, random);
        }
        instances.push_back(instance);
    }
    return instances;
}

JBig2TestText TextOf(int width, int height, bool huffman, bool refine) {
    JBig2TestText text;
    text.width = width;
    text.height = height;
    text.huffman = huffman;
    text.refine = refine;
    // The strip size is stored as a logarithm: 1 means strips of two rows, so an instance also
    // needs its row within the strip coded.
    text.log_strips = 1;
    return text;
}

void AddRefinementAndText(std::vector<CorpusCase>& cases, std::mt19937& random) {
    // An intermediate generic region refined by an immediate refinement region that refers to it.
    for (int t = 0; t < 2; ++t) {
        // The page must show `refined` alone. The base travels in an intermediate region, which is
        // kept for reference and not drawn; a reader that draws it as well leaves set pixels of
        // the base where the noise cleared them.
        const JBig2TestImage base = JBig2TestRandomImage(40, 30, random, 0.4, 0.2);
        const JBig2TestImage refined = Noisy(base, random, 9);
        JBig2TestRefinement params;
        params.grtemplate = t;
        // The page information segment takes number 0, so the intermediate region is number 1,
        // which is what the refinement region refers to. Putting a segment before it would need
        // the reference changed.
        cases.push_back(
            {"refinement/intermediate-generic-template-" + std::to_string(t),
             refined,
             {},
             JBig2TestPage(0, 40, 30,
                           {JBig2TestSegmentOf(36, JBig2TestGenericRegion(base, JBig2TestNominal(0), false)),
                            JBig2TestSegmentOf(42, RefinementSegment(refined, base, params, 0, 0), {1})})});
    }
    // Without a referred-to region the page area under the region is refined.
    {
        const JBig2TestImage base = JBig2TestRandomImage(50, 40, random, 0.3, 0.2);
        // Cuts columns 10 to 34 and rows 8 to 27 out of the base, the same rectangle that the
        // refinement region covers when placed at (10, 8). The encoder's reference and the
        // reader's page area agree only while these offsets match.
        JBig2TestImage area(25, 20);
        Draw(area, base, -10, -8, 0);
        JBig2TestImage refined = Noisy(area, random, 7);
        for (size_t i = 0; i < refined.pixels.size(); ++i) {
            // Where the noise turned a 1 into 0 the pixel is restored, so only added pixels remain
            // as differences. An OR of the result over the area then gives the result itself.
            refined.pixels[i] |= area.pixels[i];  // drawn with OR, so it covers the area
        }
        JBig2TestImage page = base;
        // REPLACE in the drawing and OR in the reader come to the same here, because the refined
        // pixels include all of the area's.
        Draw(page, refined, 10, 8, 4);
        cases.push_back(
            {"refinement/page-area",
             page,
             {},
             JBig2TestPage(0, 50, 40,
                           {JBig2TestSegmentOf(38, JBig2TestGenericRegion(base, JBig2TestNominal(1), false)),
                            JBig2TestSegmentOf(42, RefinementSegment(refined, area, {}, 10, 8))})});
    }

    struct TextCase {
        const char* name;
        bool huffman;
        bool refine;
        // The offset is a signed field of five bits, so the 17 in the case name is the unsigned
        // reading of -15: 17 - 32 = -15.
        int dsoffset;
    };
    for (const TextCase& c : {TextCase{"arith", false, false, 0}, TextCase{"arith-refined", false, true, 0},
                              TextCase{"huffman", true, false, 0}, TextCase{"huffman-refined", true, true, 0},
                              TextCase{"dsoffset-17", false, false, -15}}) {
        // Symbols come first because instances pick their ids and refined sizes from them.
        // Dictionary, drawing and text region must all be given this same list in this same order.
        const std::vector<JBig2TestImage> symbols = Symbols(random, 7);
        JBig2TestText text = TextOf(80, 40, c.huffman, c.refine);
        text.dsoffset = c.dsoffset;
        const std::vector<JBig2TestInstance> instances = Instances(random, symbols, 12, 80, 40, c.refine);
        JBig2TestDictionary dict;
        // Huffman-refined text follows an arithmetic dictionary: after a Huffman one, poppler
        // reads the refinements otherwise too, so it cannot settle jbig2dec's difference there.
        dict.huffman = c.huffman && !c.refine;
        cases.push_back({std::string("text/") + c.name,
                         JBig2TestDrawText(text, symbols, instances),
                         {},
                         JBig2TestPage(0, 80, 40,
                                       {JBig2TestSegmentOf(0, JBig2TestDictionarySegment(dict, symbols)),
                                        JBig2TestSegmentOf(6, JBig2TestTextSegment(text, symbols, instances), {1})})});
    }
    // Table segments as the user tables of FS and DS, taken in referred-to order.
    {
        const std::vector<JBig2TestImage> symbols = Symbols(random, 5);
        JBig2TestText text = TextOf(70, 30, true, false);
        // The standard tables are counted from 0 in kJBig2StandardTables, so entries 6 and 8 below
        // are B.7 and B.9, the tables chosen here for coding. Choosing another one means changing
        // the matching table segment too.
        text.huffman_tables[0] = 1;  // B.7
        text.huffman_tables[1] = 1;  // B.9
        const std::vector<JBig2TestInstance> instances = Instances(random, symbols, 9, 70, 30, false);
        JBig2Bytes region = JBig2TestTextSegment(text, symbols, instances);
        region[19] |= 0x0F;  // the Huffman flags' low byte: FS 3 and DS 3
        cases.push_back({"text/user-tables",
                         JBig2TestDrawText(text, symbols, instances),
                         {},
                         JBig2TestPage(0, 70, 30,
                                       {JBig2TestSegmentOf(0, JBig2TestDictionarySegment({}, symbols)),
                                        JBig2TestSegmentOf(53, JBig2TestTableSegment(kJBig2StandardTables[6])),
                                        JBig2TestSegmentOf(53, JBig2TestTableSegment(kJBig2StandardTables[8])),
                                        JBig2TestSegmentOf(6, region, {1, 2, 3})})});
    }
    // Embedded: the dictionary in the globals, the region in the page stream.
    for (bool huffman : {false, true}) {
        const std::vector<JBig2TestImage> symbols = Symbols(random, 6);
        const JBig2TestText text = TextOf(60, 30, huffman, false);
        const std::vector<JBig2TestInstance> instances = Instances(random, symbols, 10, 60, 30, false);
        JBig2TestDictionary dict;
        dict.huffman = huffman;
        std::vector<JBig2TestSegment> globals = {JBig2TestSegmentOf(0, JBig2TestDictionarySegment(dict, symbols))};
        // Page 0 marks a segment that belongs to no single page, as a shared dictionary must.
        globals[0].page = 0;
        // The dictionary gets number 0 and the page's own numbers start at 1, so the reference {0}
        // in the text region reaches across from the page stream into the globals. The two ranges
        // must not overlap.
        JBig2TestNumber(globals, 0);
        CorpusCase c{
            std::string("embedded/globals-dictionary-") + (huffman ? "huffman" : "arith"),
            JBig2TestDrawText(text, symbols, instances), globals,
            JBig2TestPage(1, 60, 30, {JBig2TestSegmentOf(6, JBig2TestTextSegment(text, symbols, instances), {0})})};
        c.organisation = JBig2TestOrganisation::kEmbedded;
        cases.push_back(c);
    }
}

// "Negative origin, skip" -> "negative-origin-skip".
std::string Slug(const std::string& name) {
    std::string out;
    for (char ch : name) {
        // Letters and digits are kept in lower case and each run of other characters becomes one
        // dash, with none at the start. The cast matters because a negative char is not a valid
        // argument for isalnum. Names that differ in punctuation alone give the same slug and so
        // would share a saved file.
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    return out;
}

// Turns each row of the shared halftone table into a page that its region fills completely. One
// MMR flag serves both the pattern dictionary and the gray-scale planes.
void AddHalftones(std::vector<CorpusCase>& cases, std::mt19937& random) {
    for (const JBig2TestHalftoneCase& c : kJBig2TestHalftoneCases) {
        JBig2TestPatterns patterns{{}, 0, c.mmr};
        for (size_t i = 0; i < c.patterns; ++i) {
            patterns.patterns.push_back(JBig2TestRandomImage(c.pw, c.ph, random, 0.4));
        }
        JBig2TestHalftone h{c.width, c.height, c.mmr, c.htemplate, c.skip, c.combop, c.defpixel,
                            c.gw,    c.gh,     c.gx,  c.gy,        c.rx,   c.ry,     {}};
        // Gray values are pattern indexes, so they stop at the pattern count less one. A row
        // without patterns would wrap that bound to the largest 32-bit number.
        std::uniform_int_distribution<uint32_t> value(0, static_cast<uint32_t>(c.patterns - 1));
        // One value per grid cell, whether or not the cell lands inside the region.
        for (uint32_t i = 0; i < c.gw * c.gh; ++i) {
            h.gray.push_back(value(random));
        }
        // The number of bit planes follows from the pattern count, and the reader derives it from
        // the dictionary in the same way, so it must come from the count that is really written.
        const int bpp = JBig2TestGrayBits(c.patterns);
        cases.push_back({"halftone/" + Slug(c.name),
                         JBig2TestDrawHalftone(h, patterns.patterns),
                         {},
                         JBig2TestPage(0, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                                       {JBig2TestSegmentOf(16, JBig2TestPatternDictSegment(patterns)),
                                        JBig2TestSegmentOf(23, JBig2TestHalftoneSegment(h, bpp, c.pw, c.ph), {1})})});
    }
}

// Holds the page content to one recipe, an arithmetic region and an MMR one, while the wrapping of
// the segments changes. The second region is combined with XOR, so leaving it out or drawing it
// twice both alter the page.
void AddOrganisations(std::vector<CorpusCase>& cases, std::mt19937& random) {
    struct Organisation {
        const char* name;
        JBig2TestOrganisation organisation;
        bool page_count;
    };
    for (const Organisation& o :
         {Organisation{"sequential-without-page-count", JBig2TestOrganisation::kSequential, false},
          Organisation{"random-access", JBig2TestOrganisation::kRandomAccess, true},
          Organisation{"random-access-without-page-count", JBig2TestOrganisation::kRandomAccess, false},
          Organisation{"embedded", JBig2TestOrganisation::kEmbedded, false}}) {
        const JBig2TestImage image = JBig2TestRandomImage(33, 17, random, 0.4, 0.2);
        const JBig2TestImage second = JBig2TestRandomImage(20, 10, random, 0.4);
        JBig2TestImage page(33, 17);
        Draw(page, image, 0, 0, 0);
        Draw(page, second, 9, 5, 2);
        CorpusCase c{std::string("organisation/") + o.name,
                     page,
                     {},
                     JBig2TestPage(
                         0, 33, 17,
                         {JBig2TestSegmentOf(38, JBig2TestGenericRegion(image, JBig2TestNominal(0), false)),
                          JBig2TestSegmentOf(38, JBig2TestPlaced(JBig2TestGenericRegion(second, {}, true), 9, 5, 2))})};
        c.organisation = o.organisation;
        // Has no effect on the embedded case, which has no file header to hold a page count.
        c.page_count = o.page_count;
        cases.push_back(c);
    }
    // Only the first page is read.
    {
        const JBig2TestImage first = JBig2TestRandomImage(24, 12, random, 0.5);
        std::vector<JBig2TestSegment> all = JBig2TestPage(
            0, 24, 12, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(first, JBig2TestNominal(1), false))});
        // Numbering goes on from 3, after the first page's information, region and end of page.
        // The region is solid 1 and as large as the first page, so reading it too would change
        // pixels without changing the size.
        std::vector<JBig2TestSegment> second = JBig2TestPage(
            3, 24, 12, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(Filled(24, 12, 1), JBig2TestNominal(1), false))});
        // The segments are moved to page 2 after they are made; left on the first page's number
        // they would count as more of that page.
        for (JBig2TestSegment& s : second) {
            s.page = 2;
        }
        all.insert(all.end(), second.begin(), second.end());
        cases.push_back({"organisation/two-pages", first, {}, all});
    }
}

void AddPagesAndIgnored(std::vector<CorpusCase>& cases, std::mt19937& random) {
    // Unknown height: stripes of at most 16 rows, each closed by an end-of-stripe segment.
    for (int defpixel : {0, 1}) {
        // The top region fills the first stripe, rows 0 to 15, and the bottom one rows 16 to 27.
        // The last end-of-stripe row plus one is 28, just where the regions end, so both ways of
        // finding the height agree here, unlike in the departure case below.
        const JBig2TestImage top = JBig2TestRandomImage(40, 16, random, 0.4);
        const JBig2TestImage bottom = JBig2TestRandomImage(30, 12, random, 0.4);
        // With default pixel 1 the regions, drawn with OR, cannot change anything and the source
        // is all ones. That case therefore checks the fill, including the rows that a page gains
        // as it grows.
        JBig2TestImage page = Filled(40, 28, defpixel);
        Draw(page, top, 0, 0, 0);
        Draw(page, bottom, 4, 16, 0);
        // A height of 0xFFFFFFFF means unknown. The default pixel is bit 2 of the page flags, and
        // in the striping field the top bit says the page is striped while the rest gives the
        // largest stripe, 16 rows.
        cases.push_back(
            {std::string("striped/unknown-height") + (defpixel ? "-default-pixel-1" : ""),
             page,
             {},
             JBig2TestPage(0, 40, 0xFFFFFFFF,
                           {JBig2TestSegmentOf(38, JBig2TestGenericRegion(top, JBig2TestNominal(0), false)),
                            JBig2TestSegmentOf(50, JBig2TestBE32(15)),
                            JBig2TestSegmentOf(
                                38, JBig2TestPlaced(JBig2TestGenericRegion(bottom, JBig2TestNominal(0), false), 4, 16)),
                            JBig2TestSegmentOf(50, JBig2TestBE32(27))},
                           static_cast<uint8_t>(defpixel << 2), 0x8000 | 16)});
    }
    {
        const JBig2TestImage region = JBig2TestRandomImage(20, 10, random, 0.4);
        // Again all ones after the OR, but the height is known, so the page can be filled at once.
        // Its single stripe ends at row 21, the last of the 22.
        JBig2TestImage page = Filled(36, 22, 1);
        Draw(page, region, 8, 6, 0);
        cases.push_back(
            {"striped/known-height-default-pixel-1",
             page,
             {},
             JBig2TestPage(0, 36, 22,
                           {JBig2TestSegmentOf(
                                38, JBig2TestPlaced(JBig2TestGenericRegion(region, JBig2TestNominal(3), false), 8, 6)),
                            JBig2TestSegmentOf(50, JBig2TestBE32(21))},
                           4, 0x8000 | 22)});
    }
    // Ignored types, profiles and an extension between the regions.
    {
        // The source is the region alone. Each ignored segment carries data, so a reader that
        // skips by anything but the stated length loses its place before the next header. The top
        // bit of the extension's type is clear, which marks it as one that a reader may pass over.
        const JBig2TestImage region = JBig2TestRandomImage(25, 15, random, 0.4);
        cases.push_back(
            {"ignored/types-1-33-63-profile-extension",
             region,
             {},
             JBig2TestPage(0, 25, 15,
                           {JBig2TestSegmentOf(1, {1, 2, 3}), JBig2TestSegmentOf(33, {0xFF, 0xFF}),
                            JBig2TestSegmentOf(52, JBig2TestBE32(0)), JBig2TestSegmentOf(62, {0x20, 0, 0, 0, 9, 9}),
                            JBig2TestSegmentOf(38, JBig2TestGenericRegion(region, JBig2TestNominal(2), false)),
                            JBig2TestSegmentOf(63, {7, 7, 7, 7})})});
    }
    // Departures: what T.88 draws and we do not.
    {
        // The second stripe ends at row 31; its region covers rows 16 to 21 only.
        const JBig2TestImage top = JBig2TestRandomImage(24, 16, random, 0.4);
        const JBig2TestImage bottom = JBig2TestRandomImage(24, 6, random, 0.4);
        // The source is 32 rows high, as the last end-of-stripe row asks. A page that stops with
        // its regions has 22, so Compare reports 24x22 instead of 24x32 before looking at pixels.
        JBig2TestImage page(24, 32);
        Draw(page, top, 0, 0, 0);
        Draw(page, bottom, 0, 16, 0);
        cases.push_back(
            {"departure/unknown-height-as-tall-as-regions",
             page,
             {},
             JBig2TestPage(0, 24, 0xFFFFFFFF,
                           {JBig2TestSegmentOf(38, JBig2TestGenericRegion(top, JBig2TestNominal(0), false)),
                            JBig2TestSegmentOf(50, JBig2TestBE32(15)),
                            JBig2TestSegmentOf(
                                38, JBig2TestPlaced(JBig2TestGenericRegion(bottom, JBig2TestNominal(0), false), 0, 16)),
                            JBig2TestSegmentOf(50, JBig2TestBE32(31))},
                           0, 0x8000 | 16)});
    }
}

std::vector<CorpusCase> Corpus() {
    std::vector<CorpusCase> cases;
    // One engine with a fixed seed runs through all the groups, so a run can be repeated. An added
    // draw or case changes the images of everything after it; the order of these calls is part of
    // the corpus.
    std::mt19937 random(46);
    AddGeneric(cases, random);
    AddRefinementAndText(cases, random);
    AddHalftones(cases, random);
    AddOrganisations(cases, random);
    AddPagesAndIgnored(cases, random);
    return cases;
}

// "identical", "N pixels from row r", or a failure.
std::string Compare(const std::optional<JBig2TestImage>& read, const JBig2TestImage& source, const char* reader) {
    // A missing image and one of zero width both count as failure to read.
    if (!read || read->width == 0) {
        return std::string(reader) + " failed";
    }
    // The size is checked first because the loops below use the source's bounds on both images.
    // The pixel count is therefore given only for images of equal size.
    if (read->width != source.width || read->height != source.height) {
        return std::to_string(read->width) + "x" + std::to_string(read->height) + " instead of " +
               std::to_string(source.width) + "x" + std::to_string(source.height);
    }
    int differ = 0;
    int first = -1;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            if (read->At(x, y) != source.At(x, y)) {
                ++differ;
                // Rows are visited from the top, so the first one kept is the topmost that
                // differs.
                first = first < 0 ? y : first;
            }
        }
    }
    return differ == 0 ? "identical" : std::to_string(differ) + " pixels from row " + std::to_string(first);
}

// Returns the first matching entry, or null when the difference is not listed. A halftone name can
// match both the default pixel and the MMR patterns; then the earlier one supplies the reason.
const ExpectedDifference* Expected(const std::string& name, const char* reader) {
    for (const ExpectedDifference& e : kExpectedDifferences) {
        if (std::string(e.reader) == reader && fnmatch(e.pattern, name.c_str(), 0) == 0) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

TEST(JBig2Corpus, OursAndJbig2decReadTheSources) {
    // Without jbig2dec the module is still tested against the sources, and poppler is not asked at
    // all.
    const bool have_jbig2dec = JBig2TestHaveJbig2dec();
    const std::string artefacts = KV_TEST_OUTPUT_DIR;
    const std::string corpus = artefacts + "/jbig2_corpus/";
    // Clears the last run's files, so that renamed or dropped cases do not linger among the new
    // ones.
    std::filesystem::remove_all(corpus);
    std::filesystem::create_directories(corpus);
    std::map<std::string, std::pair<int, int>> groups;  // identical, total (ours)
    std::ostringstream summary;
    for (const CorpusCase& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const bool embedded = c.organisation == JBig2TestOrganisation::kEmbedded;
        // Whole-file readers are not given these bytes, so a case with globals has to be embedded.
        const JBig2Bytes globals = JBig2TestStream(c.globals);
        const JBig2Bytes bytes =
            embedded ? JBig2TestStream(c.segments) : JBig2TestOrganisedFile(c.segments, c.organisation, c.page_count);
        std::string file_name = c.name;
        // The slash between group and case would otherwise name a directory that does not exist.
        std::replace(file_name.begin(), file_name.end(), '/', '-');
        auto save = [&](const std::string& suffix, const JBig2Bytes& data) {
            std::ofstream(corpus + file_name + suffix, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        };
        // Saved before any reader runs, so the bytes are on disk even if a reader crashes on them.
        save(embedded ? ".page.jb2" : ".jb2", bytes);
        if (!globals.empty()) {
            save(".globals.jb2", globals);
        }

        // An embedded stream is decoded with the size given from outside, as its container would
        // give it; a whole file supplies its own.
        const std::optional<JBig2TestImage> ours =
            embedded ? JBig2TestDecodeStream(bytes, globals, c.source.width, c.source.height)
                     : JBig2TestDecodeFile(bytes);
        std::map<std::string, std::string> results = {{"ours", Compare(ours, c.source, "ours")}};
        if (have_jbig2dec) {
            results["jbig2dec"] = Compare(
                embedded ? JBig2TestJbig2decEmbedded(bytes, globals) : JBig2TestJbig2dec(bytes), c.source, "jbig2dec");
        }
        // Where jbig2dec differs, poppler (given the page stream of a sequential file) settles it.
        const bool poppler_reads = !embedded && c.organisation == JBig2TestOrganisation::kSequential && c.page_count;
        // The test for jbig2dec has to come first: indexing the map with a missing key inserts an
        // empty result, which the loop below would report as a failure.
        if (have_jbig2dec && results["jbig2dec"] != "identical" && poppler_reads && JBig2TestHavePoppler()) {
            results["poppler"] = Compare(JBig2TestPoppler(bytes, c.source.width, c.source.height), c.source, "poppler");
        }
        const std::string group = c.name.substr(0, c.name.find('/'));
        // These are references into the map, so the counts persist across cases, and a new group
        // starts from zero.
        auto& [same, total] = groups[group];
        ++total;
        same += results["ours"] == "identical";
        summary << c.name << ":";
        for (const auto& [reader, result] : results) {
            summary << " " << reader << " " << result << ";";
            const ExpectedDifference* expected = Expected(c.name, reader.c_str());
            // A listed difference that no longer shows is noted and passes. Poppler has no
            // entries, so it must read the source exactly even where jbig2dec's difference is
            // listed: for text/huffman-refined the reason is printed for jbig2dec, and poppler
            // must still be identical.
            if (result == "identical" && expected) {
                summary << " (listed difference no longer seen)";
            } else if (reader == "poppler") {
                EXPECT_EQ(result, "identical") << "poppler settles where jbig2dec differs";
            } else if (result != "identical" && !expected) {
                ADD_FAILURE() << reader << ": " << result;
            } else if (expected) {
                summary << " (" << expected->reason << ")";
            }
        }
        summary << "\n";
    }
    // Failures above do not stop the test, so the summary covers the whole corpus even on a bad
    // run. Listed differences count as not identical here: while both departures stand, their
    // group reads 0/2.
    summary << "ours identical to the source, by group:";
    for (const auto& [group, counts] : groups) {
        summary << " " << group << " " << counts.first << "/" << counts.second << ";";
    }
    summary << "\n";
    std::printf("%s", summary.str().c_str());
    std::ofstream(artefacts + "/jbig2_corpus_summary.txt") << summary.str();
}
