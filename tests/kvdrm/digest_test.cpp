// The five digests: the published known answers, OpenSSL as the oracle for every length up to
// 300 bytes and some long ones fed in random splits, and the edges of the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt_test_util.h"
#include "crypto/kv_crypt_sha.h"
#include "kvdrm/kv_crypt.h"

namespace {

// The enumerators stand in the same order as the rows of kAlgos, because the known-answer test
// uses an Algo value as an index into that table: Algo::SHA256 is 2 and finds the row named
// "SHA256". Change both together.
enum class Algo { MD5, SHA1, SHA256, SHA384, SHA512 };

struct AlgoInfo {
    Algo algo;
    const char* name;  // OpenSSL's name
};

const AlgoInfo kAlgos[] = {
    {Algo::MD5, "MD5"},       {Algo::SHA1, "SHA1"},     {Algo::SHA256, "SHA256"},
    {Algo::SHA384, "SHA384"}, {Algo::SHA512, "SHA512"},
};

// One context of each kind, reused across messages, so that a Start that forgets to reset a
// field shows.
struct Contexts {
    CRYPT_MD5Context md5;
    CRYPT_SHA1Context sha1;
    CRYPT_SHA256Context sha256;
    // Serves SHA-384 as well as SHA-512, so running one after the other also checks that Start
    // replaces what the other digest left behind.
    CRYPT_SHA512Context sha512;
};

// Our digest of data fed in the pieces between consecutive cuts (one piece without cuts).
Bytes Ours(Contexts& c, Algo algo, const Bytes& data, std::vector<size_t> cuts = {}) {
    // No cuts means one Update over the whole message, and an empty message then gets an Update of
    // size 0. RandomSplit gives {0} for an empty message; that list is not empty, so no Update is
    // called and Finish follows Start directly.
    if (cuts.empty()) {
        cuts = {0, data.size()};
    }
    Bytes digest;
    // Calls update once for each pair of neighbouring cuts. Cuts {0, 64, 64, 100} feed 64, 0 and
    // 36 bytes, so a repeated cut exercises an Update of size 0. The cuts must start at 0, not
    // fall, and end at the message's size, or the digest covers other bytes than the reference.
    auto feed = [&](auto update) {
        for (size_t i = 1; i < cuts.size(); ++i) {
            update(data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
        }
    };
    switch (algo) {
        case Algo::MD5:
            digest.resize(16);
            CRYPT_MD5Start(&c.md5);
            feed([&](const uint8_t* p, size_t n) { CRYPT_MD5Update(&c.md5, p, static_cast<uint32_t>(n)); });
            CRYPT_MD5Finish(&c.md5, digest.data());
            break;
        case Algo::SHA1:
            digest.resize(20);
            CRYPT_SHA1Start(&c.sha1);
            // The size is cast to a signed type here, unlike in the other cases; the negative-size
            // test below depends on SHA-1 accepting one.
            feed([&](const uint8_t* p, size_t n) { CRYPT_SHA1Update(&c.sha1, p, static_cast<int32_t>(n)); });
            CRYPT_SHA1Finish(&c.sha1, digest.data());
            break;
        case Algo::SHA256:
            digest.resize(32);
            CRYPT_SHA256Start(&c.sha256);
            feed([&](const uint8_t* p, size_t n) { CRYPT_SHA256Update(&c.sha256, p, static_cast<uint32_t>(n)); });
            CRYPT_SHA256Finish(&c.sha256, digest.data());
            break;
        case Algo::SHA384:
            digest.resize(48);
            // SHA-384 is SHA-512 with other starting values and a digest cut to 48 bytes, so it
            // borrows the sha512 context and CRYPT_SHA512Update. Only Start and Finish are its
            // own.
            CRYPT_SHA384Start(&c.sha512);
            feed([&](const uint8_t* p, size_t n) { CRYPT_SHA512Update(&c.sha512, p, static_cast<uint32_t>(n)); });
            CRYPT_SHA384Finish(&c.sha512, digest.data());
            break;
        case Algo::SHA512:
            digest.resize(64);
            CRYPT_SHA512Start(&c.sha512);
            feed([&](const uint8_t* p, size_t n) { CRYPT_SHA512Update(&c.sha512, p, static_cast<uint32_t>(n)); });
            CRYPT_SHA512Finish(&c.sha512, digest.data());
            break;
    }
    return digest;
}

// The one-shot form; SHA-1 has none.
bool Generate(Algo algo, const uint8_t* data, int32_t size, Bytes& digest) {
    switch (algo) {
        case Algo::MD5:
            digest.resize(16);
            CRYPT_MD5Generate(data, size, digest.data());
            return true;
        case Algo::SHA1:
            // The digest stays untouched; callers use the false result to skip the one-shot
            // comparison.
            return false;
        case Algo::SHA256:
            digest.resize(32);
            CRYPT_SHA256Generate(data, size, digest.data());
            return true;
        case Algo::SHA384:
            digest.resize(48);
            CRYPT_SHA384Generate(data, size, digest.data());
            return true;
        case Algo::SHA512:
            digest.resize(64);
            CRYPT_SHA512Generate(data, size, digest.data());
            return true;
    }
    // Reached only for a value that is none of the enumerators, since each named case returns
    // inside the switch.
    return false;
}

struct KnownAnswer {
    Algo algo;
    std::string message;
    // How many times the message is repeated to form the hashed text: "1234567890" with 8 makes 80
    // bytes, "a" with 1000000 makes a million.
    int repeat;
    const char* digest;
};

// This string and the two below must stay above kKnownAnswers, whose rows copy them while the
// program starts. Objects of one source file are initialized in the order they are defined, so a
// later definition would be copied before it exists.
const std::string kAbc = "abc";
// 56 characters, or 448 bits. With the 0x80 byte and the 8-byte length that makes 65 bytes, one
// more than a 64-byte block, so the padding of SHA-1 and SHA-256 spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 characters, or 896 bits: the same edge for the 128-byte blocks of SHA-384 and SHA-512, where
// 112 + 1 + 16 = 129 bytes need a second block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1321 A.5 and the FIPS 180-4 examples, with the empty message for every digest.
const KnownAnswer kKnownAnswers[] = {
    {Algo::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {Algo::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {Algo::MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {Algo::MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {Algo::MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {Algo::MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Algo::MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},

    {Algo::SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Algo::SHA1, kAbc, 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algo::SHA1, k448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Algo::SHA1, k896, 1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {Algo::SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},

    {Algo::SHA256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Algo::SHA256, kAbc, 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Algo::SHA256, k448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Algo::SHA256, k896, 1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {Algo::SHA256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},

    {Algo::SHA384, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {Algo::SHA384, kAbc, 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {Algo::SHA384, k448, 1,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {Algo::SHA384, k896, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {Algo::SHA384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},

    {Algo::SHA512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {Algo::SHA512, kAbc, 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {Algo::SHA512, k448, 1,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {Algo::SHA512, k896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {Algo::SHA512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Digests, KnownAnswersStreamedAndOneShot) {
    // Declared outside the loop, so a row starts on a context that the rows before it have already
    // used.
    Contexts contexts;
    for (const KnownAnswer& k : kKnownAnswers) {
        std::string text;
        for (int i = 0; i < k.repeat; ++i) {
            text += k.message;
        }
        const Bytes message = FromText(text);
        // Names the digest, the first 20 characters of the message and the repeat count, so that a
        // failure can be traced to its row.
        SCOPED_TRACE(std::string(kAlgos[static_cast<int>(k.algo)].name) + " of " + k.message.substr(0, 20) + " x" +
                     std::to_string(k.repeat));
        EXPECT_EQ(ToHex(Ours(contexts, k.algo, message)), k.digest);
        Bytes oneShot;
        if (Generate(k.algo, message.data(), static_cast<int32_t>(message.size()), oneShot)) {
            EXPECT_EQ(ToHex(oneShot), k.digest);
        }
    }
}

// Every length from 0 to 300 (every padding boundary of both block sizes) and some long
// messages, each in one piece, in random splits and in one shot.
TEST(Digests, MatchOpenSslForEveryLengthAndSplit) {
    // The fixed seed makes messages and splits the same in each run, so a failure can be repeated.
    // An extra draw anywhere in the loop changes the data that follows.
    std::mt19937 rng(47);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) {
        lengths.push_back(n);
    }
    // None of these is a multiple of 64 or 128, so the last block is partly filled: 4097 leaves 1
    // byte over, 100003 leaves 35.
    for (size_t n : {1000u, 4097u, 65535u, 100003u}) {
        lengths.push_back(n);
    }
    Contexts contexts;
    for (const AlgoInfo& a : kAlgos) {
        for (size_t n : lengths) {
            const Bytes data = RandomBytes(rng, n);
            const Bytes expected = OpenSslDigest(a.name, data);
            SCOPED_TRACE(std::string(a.name) + " of " + std::to_string(n) + " bytes");
            // ASSERT ends the test at the first mismatch; with five digests and 305 lengths, a
            // broken digest would otherwise fill the log.
            ASSERT_EQ(ToHex(Ours(contexts, a.algo, data)), ToHex(expected));
            ASSERT_EQ(ToHex(Ours(contexts, a.algo, data, RandomSplit(rng, n))), ToHex(expected));
            Bytes oneShot;
            if (Generate(a.algo, data.data(), static_cast<int32_t>(n), oneShot)) {
                ASSERT_EQ(ToHex(oneShot), ToHex(expected)) << "one shot";
            }
        }
    }
}

// SHA-256 on the processor's SHA instructions (where it has them) and on the portable code: the
// same digests as OpenSSL at every padding boundary, in pieces and in one shot.
TEST(Digests, Sha256OnBothPathsMatchesOpenSsl) {
    std::mt19937 rng(256);
    Contexts contexts;
    for (bool processor : {true, false}) {
        // The choice of path is not part of a context, so it also holds for the one-shot call
        // below, which is given none.
        CRYPT_UseProcessorDigests(processor);
        // Lengths 0 to 199 go one by one, covering three whole 64-byte blocks and their padding
        // edges. From 200 on the step is 333, which ends at 4196 and gives runs of many blocks.
        for (size_t n = 0; n <= 4200; n += n < 200 ? 1 : 333) {
            const Bytes data = RandomBytes(rng, n);
            const Bytes expected = OpenSslDigest("SHA256", data);
            SCOPED_TRACE(std::string(processor ? "processor " : "portable ") + std::to_string(n));
            ASSERT_EQ(ToHex(Ours(contexts, Algo::SHA256, data, RandomSplit(rng, n))), ToHex(expected));
            Bytes oneShot;
            Generate(Algo::SHA256, data.data(), static_cast<int32_t>(n), oneShot);
            ASSERT_EQ(ToHex(oneShot), ToHex(expected));
        }
    }
    // Puts the processor path back, so that tests run afterwards in this process do not stay on
    // the portable code the last round chose.
    CRYPT_UseProcessorDigests(true);
}

// A negative size hashes nothing: an Update does nothing, a one-shot gives the empty digest.
TEST(Digests, NegativeSizesAddNothing) {
    const Bytes abc = FromText("abc");
    CRYPT_SHA1Context sha1;
    CRYPT_SHA1Start(&sha1);
    CRYPT_SHA1Update(&sha1, abc.data(), 3);
    // Comes after real data, so the expected digest is that of "abc" alone: it shows that the call
    // neither adds bytes nor disturbs those already taken in.
    CRYPT_SHA1Update(&sha1, abc.data(), -1);
    uint8_t digest[20];
    CRYPT_SHA1Finish(&sha1, digest);
    EXPECT_EQ(ToHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    for (const AlgoInfo& a : kAlgos) {
        Bytes oneShot;
        // SHA-1 returns false here and is skipped; the streamed check above covers it. The others
        // must match OpenSSL's digest of an empty message.
        if (Generate(a.algo, abc.data(), -5, oneShot)) {
            EXPECT_EQ(oneShot, OpenSslDigest(a.name, {})) << a.name;
        }
    }
}

TEST(Digests, Sha384And512StartsIgnoreNullContexts) {
    // There is nothing to compare: the test passes if both calls return without crashing.
    CRYPT_SHA384Start(nullptr);
    CRYPT_SHA512Start(nullptr);
}

TEST(Digests, ConstantTextsConvert) {
    struct Case {
        const char* text;
        uint64_t value;
    };
    // Covers lower, upper and mixed case, short text and long text. The 20-digit row has sixteen
    // zeros before 1234, so a conversion that read past digit 16 would give 0x1234 instead of 0.
    const Case cases[] = {
        {"428a2f98d728ae22", 0x428a2f98d728ae22ull},
        {"FFFFFFFFFFFFFFFF", 0xffffffffffffffffull},
        {"0123456789AbCdEf", 0x0123456789abcdefull},
        {"1f", 0x1f},                 // shorter text: only its digits
        {"00000000000000001234", 0},  // only the first 16 digits count
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SHA512_ParseHex(c.text), c.value) << c.text;
    }
}

// The name ends in DeathTest because gtest runs suites named so before the others, while the
// process has had less chance to start threads.
TEST(DigestsDeathTest, ConstantConversionAssertsOnBadText) {
    const char* null = nullptr;
    // The statement runs in a child process that must die, and the text is a pattern searched for
    // in what the child writes to stderr. Both patterns therefore depend on the wording of the
    // assertions.
    EXPECT_DEATH(SHA512_ParseHex(null), "str != NULL");
    EXPECT_DEATH(SHA512_ParseHex("12g4"), "FALSE");
}

}  // namespace
