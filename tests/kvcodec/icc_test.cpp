/*
 * Checks an ICC colour module from several sides: which colour space it reads out of a profile,
 * what its transforms compute, how it caches them and how it handles memory. Installed profiles
 * are loaded once into a shared object, wrapped in descriptors that point at those bytes, turned
 * into transforms and then run over rows of bytes or single float colours. Results are compared
 * with Pillow and transicc where an outside reference is wanted, and otherwise with hand-worked
 * values or a second run of the module. Tests that need the profiles begin with a check that skips
 * them when a file could not be read. Transforms requested through the module's cache are left to
 * it, while directly created ones are freed by the test.
 */
#include "codec/icc_module.h"
#include "codec_oracle.h"
#include "kvcodec/codec_registry.h"
#include "kvcodec/codec_streams.h"
#include "support/kv_failing_allocator.h"
#include "support/kv_fake_icc_module.h"
#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace {

// These are places where Linux packages install the profiles. A path that does not exist on a
// machine makes the tests skip instead of fail, because an unreadable file turns into an empty
// buffer that Complete() notices.
const char* const kCmykIcc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const kGrayIcc = "/usr/share/color/icc/ghostscript/sgray.icc";
const char* const kLabIcc = "/usr/share/color/icc/ghostscript/lab.icc";
const char* const kAdobeIcc = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
const char* const kSrgbIcc = "/usr/share/color/icc/sRGB.icc";

// A file that cannot be opened gives an empty buffer and no error, since the iterator over a
// failed stream is at its end from the start.
Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The installed profiles the tests use, read once.
struct Profiles {
    Bytes cmyk = ReadFile(kCmykIcc);
    Bytes gray = ReadFile(kGrayIcc);
    Bytes lab = ReadFile(kLabIcc);
    Bytes adobe = ReadFile(kAdobeIcc);
    Bytes srgb = ReadFile(kSrgbIcc);
    // One empty buffer is enough to answer false, so a test can use any of the five members after
    // this check without testing them one by one.
    bool Complete() const {
        return !cmyk.empty() && !gray.empty() && !lab.empty() && !adobe.empty() && !srgb.empty();
    }
};

// The static is built on the first call and then stays at one address for the rest of the run.
// PathOf relies on that, because it recognises a profile by the address of its member.
const Profiles& GetProfiles() {
    static const Profiles profiles;
    return profiles;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and let the test go on with empty buffers.
#define REQUIRE_PROFILES()                                                                        \
    do {                                                                                          \
        if (!GetProfiles().Complete()) {                                                          \
            GTEST_SKIP() << "ICC profiles of libgs-common, colord-data or icc-profiles-free missing"; \
        }                                                                                         \
    } while (0)

// Compares addresses, not contents, so it works for pointers to members of GetProfiles() and not
// for copies of them. Whatever matches none of the first four, a null pointer included, gets the
// sRGB path.
const char* PathOf(const Bytes* bytes) {
    const Profiles& p = GetProfiles();
    return bytes == &p.cmyk ? kCmykIcc : bytes == &p.gray ? kGrayIcc : bytes == &p.lab ? kLabIcc
         : bytes == &p.adobe ? kAdobeIcc : kSrgbIcc;
}

// A profile that Little CMS builds, as bytes.
Bytes SaveProfile(cmsHPROFILE profile) {
    // The first save has no buffer and just reports the size needed; the second writes into a
    // buffer of that size. The handle is closed here, so the caller gives the profile up and must
    // not use it afterwards.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The descriptor stores a pointer to the bytes and copies nothing, so the buffer has to live at
// least as long as the descriptor is in use. Passing a temporary would leave it dangling.
CCodec_IccProfileDesc Described(const Bytes& bytes, int colorSpace, uint32_t hint = 0) {
    return {0, colorSpace, KV_ICC_PROFILE_BYTES, hint, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
}

// A built-in profile has no bytes; the colour space picks it, and for gray the gamma tells one
// profile from another, as CacheRules checks.
CCodec_IccProfileDesc BuiltIn(int colorSpace, double gamma = 0) {
    return {0, colorSpace, KV_ICC_PROFILE_BUILTIN, 0, nullptr, 0, gamma};
}

// The seed fixes the sequence, so a failing row can be produced again by running the test again.
// The cast keeps the low eight bits of each 32-bit number.
Bytes RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Reverses the channels of every pixel.
Bytes Swapped(const Bytes& bytes, int channels) {
    // With three channels {1,2,3, 4,5,6} becomes {3,2,1, 6,5,4}. Applying it twice gives the input
    // back, which is why one helper serves for both directions. Bytes after the last whole pixel
    // stay as they are.
    Bytes out(bytes);
    for (size_t p = 0; p + channels <= out.size(); p += channels) {
        std::reverse(out.begin() + p, out.begin() + p + channels);
    }
    return out;
}

// The numbers after "X=" in a transicc answer, in order.
std::vector<double> TransiccValues(const std::string& text) {
    std::vector<double> values;
    // The label may contain an asterisk so that Lab names match too: "L*=50.5 a*=-3" gives 50.5
    // and -3. Text without such pairs gives an empty vector, which the caller has to check for.
    const std::regex number(R"([A-Za-z*]+=(-?[0-9.]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        values.push_back(std::stod((*it)[1]));
    }
    return values;
}

// Reports 1000 bytes but refuses every read, so a caller gets past a size check and then has to
// cope with the failed read. Release does nothing because the test keeps the object on the stack.
class ReadFailing final : public IKV_FileRead {
public:
    void Release() override {}
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t GetSize() override { return 1000; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    bool ReadBlock(void*, uint32_t, uint32_t) override { return false; }
};

TEST(IccModule, ProfileColourSpaces) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    CCodec_IccModule module;
    struct FileCase {
        const Bytes* bytes;
        int code;
    };
    for (const FileCase& c : {FileCase{&p.cmyk, KV_ICC_CS_CMYK}, {&p.gray, KV_ICC_CS_GRAY}, {&p.lab, KV_ICC_CS_LAB},
                              {&p.adobe, KV_ICC_CS_RGB}, {&p.srgb, KV_ICC_CS_RGB}}) {
        EXPECT_EQ(module.GetProfileCS(c.bytes->data(), static_cast<unsigned>(c.bytes->size())), c.code)
            << PathOf(c.bytes);
    }
    // The colour space signature of a profile's header decides; spaces no installed profile has
    // are patched into a profile that Little CMS makes.
    const Bytes base = SaveProfile(cmsCreateXYZProfile());
    EXPECT_EQ(module.GetProfileCS(base.data(), static_cast<unsigned>(base.size())), KV_ICC_CS_XYZ);
    struct SignatureCase {
        const char* signature;
        int code;
    };
    for (const SignatureCase& c : {SignatureCase{"Luv ", 3}, {"YCbr", 4}, {"Yxy ", 5}, {"HSV ", 6}, {"HLS ", 7},
                                   {"CMY ", 11}, {"GRAY", 8}, {"MCH5", 0}, {"2CLR", 0}}) {
        // A fresh copy for each signature keeps one patch from showing in the next case. The ICC
        // header holds the data colour space at offset 16 as four characters, which is why short
        // names such as "Luv " are padded with a space.
        Bytes patched = base;
        std::memcpy(patched.data() + 16, c.signature, 4);
        EXPECT_EQ(module.GetProfileCS(patched.data(), static_cast<unsigned>(patched.size())), c.code) << c.signature;
    }
    // No profile at all.
    const std::string text = "not an ICC profile at all, just some text of a reasonable length....";
    EXPECT_EQ(module.GetProfileCS(reinterpret_cast<const KV_BYTE*>(text.data()), text.size()), 0);
    // An ICC header takes 128 bytes, so the first 100 bytes of a good profile cannot hold one. The
    // two calls after this pair a null pointer with a length, and a valid pointer with no length.
    EXPECT_EQ(module.GetProfileCS(p.srgb.data(), 100), 0);
    EXPECT_EQ(module.GetProfileCS(nullptr, 1000), 0);
    EXPECT_EQ(module.GetProfileCS(p.srgb.data(), 0), 0);

    // From a stream: the whole stream, or nothing when it cannot be read.
    auto* stream = new CCodec_MemAccess(p.cmyk.data(), static_cast<uint32_t>(p.cmyk.size()));
    EXPECT_EQ(module.GetProfileCS(static_cast<CCodec_MemReadSide*>(stream)), KV_ICC_CS_CMYK);
    {
        CKV_FailingAllocatorScope failing(1);  // the stream's bytes cannot be held
        EXPECT_EQ(module.GetProfileCS(static_cast<CCodec_MemReadSide*>(stream)), 0);
    }
    stream->Release();
    auto* empty = new CCodec_MemAccess(p.cmyk.data(), 0);
    EXPECT_EQ(module.GetProfileCS(static_cast<CCodec_MemReadSide*>(empty)), 0);
    empty->Release();
    ReadFailing failing;
    EXPECT_EQ(module.GetProfileCS(&failing), 0);
    EXPECT_EQ(module.GetProfileCS(static_cast<IKV_FileRead*>(nullptr)), 0);
}

// TranslateScanline of random rows equals Pillow's ImageCms (the same Little CMS, reached through
// another program) byte for byte, for every intent, plain and proofing, in both channel orders.
TEST(IccModule, ScanlinesMatchPillow) {
    REQUIRE_PROFILES();
    KV_REQUIRE_PYTHON_MODULE("PIL.ImageCms");
    const Profiles& p = GetProfiles();
    struct Case {
        const Bytes* src;  // null: the built-in sRGB
        // A null destination stands for the built-in sRGB on both sides: BuiltIn(KV_ICC_CS_RGB)
        // for the module, and ImageCms.createProfile("sRGB") in the script, which finds the word
        // "sRGB" in place of a path.
        const Bytes* dest;
        const Bytes* proof;
        int srcSpace, destSpace;
    };
    const Case cases[] = {
        {&p.adobe, &p.srgb, nullptr, KV_ICC_CS_RGB, KV_ICC_CS_RGB},
        {&p.srgb, &p.cmyk, nullptr, KV_ICC_CS_RGB, KV_ICC_CS_CMYK},
        {&p.cmyk, &p.srgb, nullptr, KV_ICC_CS_CMYK, KV_ICC_CS_RGB},
        {&p.cmyk, nullptr, nullptr, KV_ICC_CS_CMYK, KV_ICC_CS_RGB},
        {&p.gray, &p.adobe, nullptr, KV_ICC_CS_GRAY, KV_ICC_CS_RGB},
        {&p.adobe, &p.gray, nullptr, KV_ICC_CS_RGB, KV_ICC_CS_GRAY},
        {&p.cmyk, &p.gray, nullptr, KV_ICC_CS_CMYK, KV_ICC_CS_GRAY},
        {&p.adobe, &p.srgb, &p.cmyk, KV_ICC_CS_RGB, KV_ICC_CS_RGB},
        {&p.cmyk, &p.adobe, &p.srgb, KV_ICC_CS_CMYK, KV_ICC_CS_RGB},
    };
    auto channels = [](int space) { return space == KV_ICC_CS_GRAY ? 1 : space == KV_ICC_CS_RGB ? 3 : 4; };
    // The script takes the channel count from the length of the mode name, "CMYK" giving 4 and "L"
    // giving 1, so these strings must agree with the counts in the lambda above.
    auto mode = [](int space) { return space == KV_ICC_CS_GRAY ? "L" : space == KV_ICC_CS_RGB ? "RGB" : "CMYK"; };
    const int kPixels = 1500;

    CKV_OracleRun run;
    std::ostringstream list;
    std::vector<Bytes> ours;
    CCodec_IccModule module;
    int index = 0;
    for (const Case& c : cases) {
        const int in = channels(c.srcSpace), out = channels(c.destSpace);
        for (int intent = 0; intent < 4; ++intent, ++index) {
            // The proofing intent differs from the main one in every round (0 with 1, up to 3 with
            // 0), so a transform that mixed the two up would not go unnoticed in the proofing
            // cases.
            const int proofIntent = (intent + 1) % 4;
            const Bytes row = RandomBytes(static_cast<size_t>(kPixels) * in, 100 + index);
            run.Put("in" + std::to_string(index), row);
            // One line per case and intent, with eight fields separated by blanks, in the order in
            // which the script unpacks them. A profile path containing a blank would break that
            // split. The index links the line to its "in" and "out" files.
            list << PathOf(c.src) << ' ' << (c.dest ? PathOf(c.dest) : "sRGB") << ' '
                 << (c.proof ? PathOf(c.proof) : "-") << ' ' << mode(c.srcSpace) << ' ' << mode(c.destSpace) << ' '
                 << intent << ' ' << proofIntent << ' ' << index << '\n';
            // Without the swap hint RGB is blue-green-red; with it CMYK is KYMC. Compared as Pillow's order.
            for (uint32_t hint : {0u, KV_ICC_HINT_SWAP}) {
                CCodec_IccProfileDesc src = Described(*c.src, c.srcSpace, hint);
                CCodec_IccProfileDesc dest = c.dest ? Described(*c.dest, c.destSpace, hint) : BuiltIn(KV_ICC_CS_RGB);
                // BuiltIn leaves the hint at 0, so it is set here for both kinds of destination;
                // otherwise the built-in sRGB would stay in blue-green-red order during the
                // swapped round.
                dest.m_FormatHint = hint;
                // The proofing profile is described with an unknown space, as it has no pixel
                // buffer whose layout would have to be stated. Without a proof the empty
                // descriptor is a placeholder and a null pointer is passed instead.
                CCodec_IccProfileDesc proof = c.proof ? Described(*c.proof, KV_ICC_CS_UNKNOWN) : CCodec_IccProfileDesc{};
                CCodec_IccTransform* transform = module.CreateTransform(
                    &src, &dest, c.proof ? &proof : nullptr, intent, 0, proofIntent, c.proof ? cmsFLAGS_SOFTPROOFING : 0);
                ASSERT_NE(transform, nullptr) << index;
                // Tells whether the module's order is the reverse of Pillow's. RGB with hint 0
                // gives true == true, so it is reversed, and with the swap hint it is not. CMYK is
                // the other way round: false == true with hint 0, false == false with the hint.
                // Gray has one channel and nothing to reverse.
                auto swapped = [hint](int space) { return (space == KV_ICC_CS_RGB) == (hint == 0) && space != KV_ICC_CS_GRAY; };
                const Bytes source = swapped(c.srcSpace) ? Swapped(row, in) : row;
                Bytes result(static_cast<size_t>(kPixels) * out);
                module.TranslateScanline(transform, result.data(), source.data(), kPixels);
                // Two results are stored per index, the one for hint 0 first. The comparison at
                // the end depends on that order: case 5 is found at positions 10 and 11.
                ours.push_back(swapped(c.destSpace) ? Swapped(result, out) : result);
            }
        }
    }
    run.Put("cases", list.str());
    // The script repeats each listed case with Pillow and writes one output file per index. Both
    // hint rounds are checked against that single file, because their results were already brought
    // into Pillow's channel order.
    ASSERT_TRUE(run.RunPython(R"(
from PIL import Image, ImageCms
def profile(name):
    return ImageCms.createProfile("sRGB") if name == "sRGB" else ImageCms.getOpenProfile(name)
for line in open("cases"):
    src, dest, proof, inmode, outmode, intent, proof_intent, index = line.split()
    if proof == "-":
        t = ImageCms.buildTransform(profile(src), profile(dest), inmode, outmode, int(intent))
    else:
        t = ImageCms.buildProofTransform(profile(src), profile(dest), profile(proof), inmode, outmode, int(intent),
                                         int(proof_intent), ImageCms.FLAGS["SOFTPROOFING"])
    data = open("in" + index, "rb").read()
    image = Image.frombytes(inmode, (len(data) // len(inmode), 1), data)
    open("out" + index, "wb").write(ImageCms.applyTransform(image, t).tobytes())
)"));
    for (int i = 0; i < index; ++i) {
        const Bytes pillow = run.Get("out" + std::to_string(i));
        EXPECT_EQ(ours[2 * i], pillow) << "case " << i;
        EXPECT_EQ(ours[2 * i + 1], pillow) << "case " << i << " swapped";
    }
}

// Translate of one colour agrees with transicc within one step of 255.
TEST(IccModule, TranslateMatchesTransicc) {
    REQUIRE_PROFILES();
    KV_REQUIRE_TOOL("/usr/bin/transicc");
    const Profiles& p = GetProfiles();
    CCodec_IccModule module;
    struct Case {
        const char* name;
        CCodec_IccTransform* transform;
        std::vector<float> input;
        // Float inputs are cut, not rounded, to a byte before the transform sees them, so transicc
        // must be given the cut value: 0.5 * 255 = 127.5 becomes 127. For CMYK transicc takes
        // percentages: 0.1 * 255 = 25.5 becomes 25, and 25 / 255 is 9.8039 percent.
        std::string transiccInput;  // the values the transform actually reads
        const char* from;
        const char* to;
        int intent;
        // Brings both answers to the same unit before they are compared. For CMYK, transicc's 40
        // percent times 2.55 is 102, and the module's 0.4 times 255 is 102 as well. RGB answers
        // from transicc already run from 0 to 255, and Lab values need no scaling on either side.
        double oursScale;  // ours and transicc's values times these are in steps of 255 (Lab: units)
        double refScale;
    };
    CCodec_IccProfileDesc adobe = Described(p.adobe, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc adobeSwapped = Described(p.adobe, KV_ICC_CS_RGB, KV_ICC_HINT_SWAP);
    CCodec_IccProfileDesc srgb = Described(p.srgb, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc srgbSwapped = Described(p.srgb, KV_ICC_CS_RGB, KV_ICC_HINT_SWAP);
    CCodec_IccProfileDesc cmyk = Described(p.cmyk, KV_ICC_CS_CMYK);
    CCodec_IccProfileDesc gray = Described(p.gray, KV_ICC_CS_GRAY);
    CCodec_IccProfileDesc lab = Described(p.lab, KV_ICC_CS_LAB);  // no Lab hint: still doubles
    // The transforms are made while the table is being filled, so the descriptors above have to
    // exist first, and a transform that could not be made shows up as null in the loop below.
    std::vector<Case> cases = {
        {"RGB to RGB", module.CreateTransform(&adobe, &srgb, nullptr, 0, 0, 0, 0), {0.5f, 0.25f, 0.125f},
         "127 63 31", kAdobeIcc, kSrgbIcc, 0, 255, 1},
        // Swapped orders on both sides: the colour is still red, green, blue in and out.
        {"RGB to RGB swapped", module.CreateTransform(&adobeSwapped, &srgbSwapped, nullptr, 0, 0, 0, 0),
         {0.5f, 0.25f, 0.125f}, "127 63 31", kAdobeIcc, kSrgbIcc, 0, 255, 1},
        {"RGB to CMYK", module.CreateTransform(&srgb, &cmyk, nullptr, 1, 0, 0, 0), {0.9f, 0.3f, 0.1f},
         "229 76 25", kSrgbIcc, kCmykIcc, 1, 255, 2.55},
        {"CMYK to RGB", module.CreateTransform(&cmyk, &srgb, nullptr, 0, 0, 0, 0), {0.1f, 0.6f, 0.3f, 0.2f},
         "9.8039 60 29.8039 20", kCmykIcc, kSrgbIcc, 0, 255, 1},
        {"gray to RGB", module.CreateTransform(&gray, &srgb, nullptr, 0, 0, 0, 0), {0.4f}, "102", kGrayIcc,
         kSrgbIcc, 0, 255, 1},
        {"RGB to gray", module.CreateTransform(&srgb, &gray, nullptr, 0, 0, 0, 0), {0.2f, 0.7f, 0.4f}, "51 178 102",
         kSrgbIcc, kGrayIcc, 0, 255, 1},
        {"Lab to RGB", module.CreateTransform(&lab, &srgb, nullptr, 0, 0, 0, 0), {50, 20, -30}, "50 20 -30",
         kLabIcc, kSrgbIcc, 0, 255, 1},
        {"Lab to RGB, direct", module.CreateTransform_sRGB(p.lab.data(), p.lab.size(), 3, 1, 0), {70, -40, 25},
         "70 -40 25", kLabIcc, "*sRGB", 1, 255, 1},
        // A Lab destination writes three doubles, handed back as they stand.
        {"RGB to Lab", module.CreateTransform(&srgb, &lab, nullptr, 0, 0, 0, 0), {0.2f, 0.5f, 0.8f}, "51 127 204",
         kSrgbIcc, kLabIcc, 0, 1, 1},
    };
    for (Case& c : cases) {
        ASSERT_NE(c.transform, nullptr) << c.name;
        std::string answer;
        // transicc reads the colour from its standard input, and the last line of what it prints
        // is taken as the answer. The intent goes in with -t and must equal the one the transform
        // was created with.
        ASSERT_TRUE(KV_TestRunCommand("echo '" + c.transiccInput + "' | /usr/bin/transicc -i" + c.from + " -o" +
                                          c.to + " -t" + std::to_string(c.intent) + " 2>/dev/null | tail -1",
                                      answer))
            << c.name;
        const std::vector<double> expected = TransiccValues(answer);
        // Starting from -1 makes a channel that Translate never wrote stand out, as it would be
        // compared as -255 in the cases scaled by 255. Four slots are enough for the widest
        // destination here, CMYK.
        float out[4] = {-1, -1, -1, -1};
        module.Translate(c.transform, c.input.data(), out);
        // The loop below runs once per value transicc gave. Without this check an answer that
        // could not be parsed would compare nothing and pass.
        ASSERT_FALSE(expected.empty()) << c.name << ": " << answer;
        for (size_t i = 0; i < expected.size(); ++i) {
            // transicc computes in floating point: its value rounded to a step, give or take one.
            EXPECT_NEAR(out[i] * c.oursScale, std::round(expected[i] * c.refScale), 1.0001)
                << c.name << " channel " << i << ": " << answer;
        }
    }
    // Index 7 is the "Lab to RGB, direct" row, so it has to change if rows are inserted before it.
    // That transform came from CreateTransform_sRGB and is the test's to destroy; the others are
    // cached records of the module.
    module.DestroyTransform(cases[7].transform);
}

TEST(IccModule, TranslateClampsAndSizesItsBuffers) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    CCodec_IccModule module;
    CCodec_IccProfileDesc srgb = Described(p.srgb, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc cmyk = Described(p.cmyk, KV_ICC_CS_CMYK);
    CCodec_IccTransform* toCmyk = module.CreateTransform(&srgb, &cmyk, nullptr, 0, 0, 0, 0);
    ASSERT_NE(toCmyk, nullptr);
    // This is what both inputs below must turn into: 1.5 is cut to 1, while -0.2, NaN and minus
    // infinity all become 0. The results are compared exactly, because after clamping the
    // transform reads identical values.
    const float clamped[3] = {1.0f, 0.0f, 0.0f};
    float expected[4], out[4];
    module.Translate(toCmyk, clamped, expected);
    for (const std::array<float, 3>& input : {std::array<float, 3>{1.5f, -0.2f, 0.0f}, {1.0f, NAN, -INFINITY}}) {
        module.Translate(toCmyk, input.data(), out);
        EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(expected, expected + 4));
    }
    // Outputs wider than four bytes: 16-bit XYZ (6 bytes) and Lab doubles (24 bytes).
    const Bytes xyzBytes = SaveProfile(cmsCreateXYZProfile());
    CCodec_IccProfileDesc xyz = Described(xyzBytes, KV_ICC_CS_XYZ);
    CCodec_IccTransform* toXyz = module.CreateTransform(&srgb, &xyz, nullptr, 1, 0, 0, 0);
    ASSERT_NE(toXyz, nullptr);
    const float white[3] = {1, 1, 1};
    float xyzOut[3] = {};
    // Entry 1 is Y, which is 1.0 for white under the relative intent. The 16-bit code 0x8000
    // divided by 65535 gives about 0.50001, so Translate is expected to scale 16-bit output by its
    // full range and not by the XYZ unit.
    module.Translate(toXyz, white, xyzOut);
    // Little CMS encodes XYZ 1.0 as 0x8000.
    EXPECT_NEAR(xyzOut[1], 0x8000 / 65535.0, 0.001);
    module.Translate(nullptr, white, xyzOut);  // nothing happens
}

TEST(IccModule, CacheRules) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    CCodec_IccModule module;
    const Bytes adobeCopy = p.adobe;  // equal bytes elsewhere in memory
    CCodec_IccProfileDesc adobe = Described(p.adobe, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc adobeAgain = Described(adobeCopy, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc srgb = Described(p.srgb, KV_ICC_CS_RGB);

    // Equal descriptors and parameters give one record.
    CCodec_IccTransform* first = module.CreateTransform(&adobe, &srgb, nullptr, 0, 0, 0, 0);
    ASSERT_NE(first, nullptr);
    // The copy has the same content at another address, so a cache that compared pointers would
    // return a second record here.
    EXPECT_EQ(module.CreateTransform(&adobeAgain, &srgb, nullptr, 0, 0, 0, 0), first);
    // One entry for the source and one for the destination. The intent belongs to the transform
    // and adds no profile, whereas the role is part of a profile's identity, so exchanging source
    // and destination further down brings the count to 4.
    EXPECT_EQ(module.GetCachedProfileCount(), 2);
    EXPECT_EQ(module.GetCachedTransformCount(), 1);
    EXPECT_EQ(first->m_nSrcComponents, 3);
    EXPECT_EQ(first->m_nDstComponents, 3);
    // Another intent is another transform over the same profiles.
    EXPECT_NE(module.CreateTransform(&adobe, &srgb, nullptr, 1, 0, 0, 0), first);
    EXPECT_EQ(module.GetCachedProfileCount(), 2);
    // The same bytes in the other roles are two more entries.
    EXPECT_NE(module.CreateTransform(&srgb, &adobe, nullptr, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(module.GetCachedProfileCount(), 4);

    // A broken profile is cached as missing and never opened again: the repeated call allocates
    // no more than a repeated call that finds everything cached.
    const Bytes broken(p.srgb.begin(), p.srgb.begin() + 200);
    CCodec_IccProfileDesc brokenDesc = Described(broken, KV_ICC_CS_RGB);
    EXPECT_EQ(module.CreateTransform(&brokenDesc, &srgb, nullptr, 0, 0, 0, 0), nullptr);
    const int profiles = module.GetCachedProfileCount();
    long brokenRequests, cachedRequests;
    {
        // Here the scope serves as a counter of allocation requests. Opening a profile again would
        // need memory, so a repeated failure that asks for no more than a cache hit shows that the
        // failure itself was remembered.
        CKV_FailingAllocatorScope counting;
        EXPECT_EQ(module.CreateTransform(&brokenDesc, &srgb, nullptr, 0, 0, 0, 0), nullptr);
        brokenRequests = counting.Requests();
    }
    {
        CKV_FailingAllocatorScope counting;
        EXPECT_EQ(module.CreateTransform(&adobe, &srgb, nullptr, 0, 0, 0, 0), first);
        cachedRequests = counting.Requests();
    }
    EXPECT_LE(brokenRequests, cachedRequests);
    EXPECT_EQ(module.GetCachedProfileCount(), profiles);

    // Built-in grays differ by their gamma; the same gamma is the same profile.
    CCodec_IccProfileDesc linear = BuiltIn(KV_ICC_CS_GRAY, 1.0);
    CCodec_IccProfileDesc gamma22 = BuiltIn(KV_ICC_CS_GRAY, 2.2);
    CCodec_IccProfileDesc gamma22Again = BuiltIn(KV_ICC_CS_GRAY, 2.2);
    CCodec_IccProfileDesc builtinSrgb = BuiltIn(KV_ICC_CS_RGB);
    CCodec_IccTransform* fromLinear = module.CreateTransform(&linear, &builtinSrgb, nullptr, 0, 0, 0, 0);
    CCodec_IccTransform* fromGamma = module.CreateTransform(&gamma22, &builtinSrgb, nullptr, 0, 0, 0, 0);
    ASSERT_NE(fromLinear, nullptr);
    ASSERT_NE(fromGamma, nullptr);
    EXPECT_NE(fromLinear, fromGamma);
    EXPECT_EQ(module.CreateTransform(&gamma22Again, &builtinSrgb, nullptr, 0, 0, 0, 0), fromGamma);
    // 128 / 255 is about 0.50. Taken as linear light, that is roughly 188 in sRGB; with gamma 2.2
    // it is a light level of about 0.22, or roughly 129. The margin of 20 leaves room for rounding
    // and still proves that the gamma reached the profile.
    const KV_BYTE mid = 128;
    KV_BYTE viaLinear[3], viaGamma[3];
    module.TranslateScanline(fromLinear, viaLinear, &mid, 1);
    module.TranslateScanline(fromGamma, viaGamma, &mid, 1);
    EXPECT_GT(viaLinear[0], viaGamma[0] + 20);

    // No profile: kind 0, or a built-in one of a space that has none (cached as missing).
    CCodec_IccProfileDesc none = {};
    CCodec_IccProfileDesc builtinCmyk = BuiltIn(KV_ICC_CS_CMYK);
    const int before = module.GetCachedProfileCount();
    EXPECT_EQ(module.CreateTransform(&none, &srgb, nullptr, 0, 0, 0, 0), nullptr);
    // A descriptor of kind 0 is turned down before it reaches the cache. The built-in CMYK request
    // below also fails, but it leaves an entry behind, hence the count of before + 1.
    EXPECT_EQ(module.GetCachedProfileCount(), before);
    EXPECT_EQ(module.CreateTransform(&builtinCmyk, &srgb, nullptr, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(module.GetCachedProfileCount(), before + 1);
    EXPECT_EQ(module.CreateTransform(&srgb, nullptr, nullptr, 0, 0, 0, 0), nullptr);

    // The Lab flag follows the format chosen from the profile, not the hint alone.
    CCodec_IccProfileDesc lab = Described(p.lab, KV_ICC_CS_LAB);
    CCodec_IccProfileDesc rgbWithLabHint = Described(p.srgb, KV_ICC_CS_RGB, KV_ICC_HINT_LAB_DOUBLES);
    CCodec_IccTransform* fromLab = module.CreateTransform(&lab, &srgb, nullptr, 0, 0, 0, 0);
    ASSERT_NE(fromLab, nullptr);
    EXPECT_EQ(fromLab->m_bLab, 1);
    CCodec_IccTransform* fromRgb = module.CreateTransform(&rgbWithLabHint, &srgb, nullptr, 0, 0, 0, 0);
    ASSERT_NE(fromRgb, nullptr);
    EXPECT_EQ(fromRgb->m_bLab, 0);
}

// The component counts and output types the direct transforms accept.
TEST(IccModule, DirectTransformRules) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    // Long enough to hold an ICC header, so it has to be rejected for its content and not for its
    // length.
    const Bytes junk(300, 0x41);
    struct Case {
        const Bytes* src;
        int n;
        const Bytes* dest;  // null: none given
        int outputType;
        bool made;
        int lab;
    };
    // A transform is made when n equals the source profile's own channel count and the output type
    // equals the destination's. With no destination the output is sRGB, so type 3 is accepted and
    // type 4 is not. The counts -1, 0 and 16 try values outside what these profiles can have.
    const Case cases[] = {
        {&p.gray, 1, nullptr, 3, true, 0},    {&p.gray, 3, nullptr, 3, false, 0},
        {&p.gray, 0, nullptr, 3, false, 0},   {&p.gray, -1, nullptr, 3, false, 0},
        {&p.lab, 2, nullptr, 3, false, 0},    {&p.lab, 3, nullptr, 3, true, 1},
        {&p.cmyk, 4, nullptr, 3, true, 0},    {&p.adobe, 3, nullptr, 3, true, 0},
        {&p.adobe, 3, &p.cmyk, 4, true, 0},   {&p.adobe, 3, &p.srgb, 4, false, 0},
        {&p.adobe, 3, &p.gray, 1, true, 0},   {&p.adobe, 3, &p.gray, 3, false, 0},
        {&p.cmyk, 4, &p.srgb, 3, true, 0},    {&p.adobe, 3, nullptr, 4, false, 0},
        {&p.adobe, 3, &junk, 3, false, 0},    {&junk, 3, nullptr, 3, false, 0},
        {&p.adobe, 16, nullptr, 3, false, 0},
    };
    for (const Case& c : cases) {
        CCodec_IccTransform* t = Codec_IccTransformBetween(
            c.src->data(), c.src->size(), c.n, c.dest ? c.dest->data() : nullptr, c.dest ? c.dest->size() : 0,
            c.outputType, 0, 0, 0);
        // This name is just for failure messages. PathOf knows the shared profiles alone, so the
        // junk source appears under the sRGB path.
        const std::string name = std::string(PathOf(c.src)) + " n=" + std::to_string(c.n) + " type " +
                                 std::to_string(c.outputType);
        EXPECT_EQ(t != nullptr, c.made) << name;
        if (t) {
            EXPECT_EQ(t->m_nSrcComponents, c.n) << name;
            EXPECT_EQ(t->m_nDstComponents, c.outputType) << name;
            EXPECT_EQ(t->m_bLab, c.lab) << name;
        }
        // Also reached with null for the rows where nothing was made, so freeing must accept a
        // null transform, as the call after the loop checks once more.
        Codec_IccFreeTransform(t);
    }
    Codec_IccFreeTransform(nullptr);

    // Output orders: blue-green-red to sRGB (a red-green-blue input with the swap hint), KYMC
    // with the destination's swap hint.
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ICodec_IccModule* module = registry->GetIccModule();
    CCodec_IccTransform* toSrgb = module->CreateTransform_sRGB(p.srgb.data(), p.srgb.size(), 3, 1, 0);
    CCodec_IccTransform* fromBgr = module->CreateTransform_sRGB(p.srgb.data(), p.srgb.size(), 3, 1, KV_ICC_HINT_SWAP);
    ASSERT_NE(toSrgb, nullptr);
    ASSERT_NE(fromBgr, nullptr);
    const KV_BYTE rgb[3] = {200, 30, 10};
    const KV_BYTE bgr[3] = {10, 30, 200};
    KV_BYTE out[3], outFromBgr[3];
    module->TranslateScanline(toSrgb, out, rgb, 1);
    module->TranslateScanline(fromBgr, outFromBgr, bgr, 1);
    for (int i = 0; i < 3; ++i) {
        // sRGB to sRGB should hardly change a colour, and the output order is blue first, so {200,
        // 30, 10} must come out near {10, 30, 200}. One step is allowed for rounding. The next
        // check is exact, since both transforms are given the same colour and differ just in how
        // they read it.
        EXPECT_NEAR(out[i], bgr[i], 1);
        EXPECT_EQ(outFromBgr[i], out[i]);
    }
    CCodec_IccTransform* cmyk = module->CreateTransform_CMYK(p.adobe.data(), p.adobe.size(), 3, p.cmyk.data(),
                                                             p.cmyk.size(), 0, 0, 0);
    CCodec_IccTransform* kymc = module->CreateTransform_CMYK(p.adobe.data(), p.adobe.size(), 3, p.cmyk.data(),
                                                             p.cmyk.size(), 0, 0, KV_ICC_HINT_SWAP);
    ASSERT_NE(cmyk, nullptr);
    ASSERT_NE(kymc, nullptr);
    // 300 bytes are 100 RGB pixels, which become 400 bytes of CMYK in each of the two buffers.
    const Bytes row = RandomBytes(300, 7);
    Bytes a(400), b(400);
    module->TranslateScanline(cmyk, a.data(), row.data(), 100);
    module->TranslateScanline(kymc, b.data(), row.data(), 100);
    EXPECT_EQ(Swapped(a, 4), b);
    // The transforms are handed back before the registry goes, because the module that destroys
    // them was obtained from that registry.
    for (CCodec_IccTransform* t : {toSrgb, fromBgr, cmyk, kymc}) {
        module->DestroyTransform(t);
    }
    CCodec_ModuleRegistry::Destroy(registry);
}

// A row translated onto itself or onto an overlapping row gives what a separate row gets.
TEST(IccModule, OverlappingRows) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    CCodec_IccModule module;
    CCodec_IccProfileDesc gray = Described(p.gray, KV_ICC_CS_GRAY);
    CCodec_IccProfileDesc rgb = Described(p.adobe, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc srgb = Described(p.srgb, KV_ICC_CS_RGB);
    CCodec_IccProfileDesc cmyk = Described(p.cmyk, KV_ICC_CS_CMYK);
    struct Case {
        CCodec_IccProfileDesc* src;
        CCodec_IccProfileDesc* dest;
        int in, out, pixels;
        long destOffset;  // bytes from the source row
    };
    // Working in place is hardest when pixels grow. From gray to RGB at offset 0, writing the
    // first pixel's three bytes would overwrite source pixels 1 and 2 before they are read. An
    // offset of 3 puts each RGB result on the next source pixel, and -3 on the one before.
    const Case cases[] = {
        {&gray, &srgb, 1, 3, 50, 0},   {&srgb, &gray, 3, 1, 50, 0},   {&rgb, &srgb, 3, 3, 50, 0},
        {&rgb, &srgb, 3, 3, 50, 3},    {&rgb, &srgb, 3, 3, 50, -3},   {&cmyk, &srgb, 4, 3, 50, 0},
        {&gray, &cmyk, 1, 4, 50, 7},   {&srgb, &cmyk, 3, 4, 2000, 0},  // through an allocated copy
    };
    for (const Case& c : cases) {
        CCodec_IccTransform* t = module.CreateTransform(c.src, c.dest, nullptr, 0, 0, 0, 0);
        ASSERT_NE(t, nullptr);
        const Bytes row = RandomBytes(static_cast<size_t>(c.pixels) * c.in, c.pixels + c.in);
        Bytes expected(static_cast<size_t>(c.pixels) * c.out);
        module.TranslateScanline(t, expected.data(), row.data(), c.pixels);
        // Room for the wider of the two rows plus 16 bytes, with 16 more on either side, so
        // offsets from -3 to 7 stay inside the buffer. For gray to CMYK at offset 7 the output
        // ends at 16 + 7 + 200 = 223 of 248 bytes.
        const size_t span = static_cast<size_t>(c.pixels) * std::max(c.in, c.out) + 16;
        Bytes buffer(span + 2 * 16);
        uint8_t* src = buffer.data() + 16;
        std::copy(row.begin(), row.end(), src);
        uint8_t* dest = src + c.destOffset;
        module.TranslateScanline(t, dest, src, c.pixels);
        EXPECT_EQ(Bytes(dest, dest + expected.size()), expected)
            << c.in << " to " << c.out << " at " << c.destOffset;
    }
}

// The hooks are plain functions that get no pointer of the test's own, so the set is reached
// through this global. It must be set for as long as the hooks are installed, because they use it
// without a check.
std::set<void*>* g_liveBlocks = nullptr;

void NoteAllocate(CKV_MemoryManager*, void* block, size_t, unsigned) {
    // A failed allocation passes null, which must not be counted as a live block.
    if (block) {
        g_liveBlocks->insert(block);
    }
}
void NoteAllocateDebug(CKV_MemoryManager* manager, void* block, size_t size, unsigned flags, const char*, int) {
    NoteAllocate(manager, block, size, flags);
}
void NoteReallocate(CKV_MemoryManager*, void* block, void* result, size_t, unsigned) {
    // When reallocation fails the old block is still alive, so the set stays as it is. On success
    // the erase has to come before the insert: if the block grew in place both addresses are
    // equal, and the other order would drop a live block.
    if (result) {
        g_liveBlocks->erase(block);
        g_liveBlocks->insert(result);
    }
}
void NoteFree(CKV_MemoryManager*, void* block, unsigned) {
    // Blocks allocated before the hooks were installed are not in the set, and erasing an unknown
    // address does nothing.
    g_liveBlocks->erase(block);
}

// Little CMS allocates through the core allocator, and a released transform leaves nothing behind.
TEST(IccModule, LittleCmsUsesTheCoreAllocator) {
    REQUIRE_PROFILES();
    const Profiles& p = GetProfiles();
    // What the context allocates outlives a single transform. Creating it before the hooks are in
    // place keeps those blocks out of the set, where they would look like leftovers.
    Codec_IccFreeTransform(Codec_IccTransformToSrgb(p.cmyk.data(), p.cmyk.size(), 4, 0, 0));  // makes the context
    std::set<void*> live;
    // The set is put in place before the hooks and taken away after them, so no hook can run with
    // a null pointer. Both it and the hook table are locals, so they must be unhooked before the
    // test returns.
    g_liveBlocks = &live;
    KV_AllocationHooks hooks = {NoteAllocate, NoteAllocateDebug, NoteReallocate, NoteFree};
    Mem_GetManager()->hooks = &hooks;
    CCodec_IccTransform* t = Codec_IccTransformToSrgb(p.cmyk.data(), p.cmyk.size(), 4, 0, 0);
    const size_t whileAlive = live.size();
    Codec_IccFreeTransform(t);
    Mem_GetManager()->hooks = nullptr;
    g_liveBlocks = nullptr;
    // The checks wait until the hooks are gone, so that no early return can leave the manager
    // pointing at dead locals. A count above zero while the transform lived gives the last check
    // its meaning: without it, an allocator that was never called would pass too.
    EXPECT_NE(t, nullptr);
    EXPECT_GT(whileAlive, 0u);
    EXPECT_TRUE(live.empty()) << live.size() << " blocks left";
}

TEST(IccModule, RegistryTakesAnotherModule) {
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    ICodec_IccModule* real = registry->GetIccModule();
    ASSERT_NE(dynamic_cast<CCodec_IccModule*>(real), nullptr);
    // Declared outside the inner block so that it outlives the scope that has it installed in the
    // registry. When that scope ends, the registry must answer with the real module again.
    CKV_FakeIccModule fake;
    {
        CKV_IccModuleScope scope(registry, &fake);
        ICodec_IccModule* module = registry->GetIccModule();
        EXPECT_EQ(module, &fake);
        // The fake reverses and inverts channels, and counts.
        CCodec_IccTransform* t = fake.MakeTransform(4, 3);
        const KV_BYTE cmyk[8] = {1, 2, 3, 4, 10, 20, 30, 40};
        KV_BYTE out[6];
        module->TranslateScanline(t, out, cmyk, 2);
        // Each output is 255 minus an input channel, taken from the last one backwards: {1, 2, 3,
        // 4} gives 255 - 4, 255 - 3 and 255 - 2, which is 251, 252, 253. With four channels in and
        // three out, the first input channel is not used.
        EXPECT_EQ(Bytes(out, out + 6), (Bytes{251, 252, 253, 215, 225, 235}));
        const float gray[1] = {0.25f};
        float rgb[3];
        module->Translate(fake.MakeTransform(1, 3), gray, rgb);
        // The single gray value feeds all three outputs: 1 - 0.25 = 0.75.
        EXPECT_EQ(std::vector<float>(rgb, rgb + 3), std::vector<float>(3, 0.75f));
        // One row of two pixels counts as one scanline call and two pixels; the single colour has
        // a counter of its own and adds nothing to either.
        EXPECT_EQ(fake.ScanlineCalls(), 1);
        EXPECT_EQ(fake.TranslatedPixels(), 2);
        EXPECT_EQ(fake.TranslateCalls(), 1);
    }
    EXPECT_EQ(registry->GetIccModule(), real);
    CCodec_ModuleRegistry::Destroy(registry);
}

}  // namespace
