/*
 * Checks the encodings and the P-256 signer from single fields up to a real sign-in. Tables with
 * fixed bytes cover mpint, base64 and the refusal texts, where a signer with a canned answer
 * stands in for the key holder. SoftKey supplies real keys and signatures, and sshString takes the
 * resulting blobs apart independently of WireReader. The last steps let OpenSSL verify a
 * signature, and OpenSSH derive the same public line and accept the key.
 */
#include "vlcore/p256.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <cstdio>

#include "sshd_fixture.h"
#include "wire.h"

using namespace vl;

namespace {

// A software P-256 key, as the app keeps one where there is no secure hardware.
struct SoftKey {
  // Owned by this object and freed in its destructor, so the tests share a SoftKey by reference
  // and do not copy it.
  EVP_PKEY* pkey = nullptr;
  SoftKey() { pkey = EVP_EC_gen("P-256"); }
  ~SoftKey() { EVP_PKEY_free(pkey); }
  Bytes point() const {
    // An uncompressed point takes 65 bytes: the prefix 04, then X and Y with 32 bytes each.
    Bytes p(65);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, p.data(), p.size(), &n);
    p.resize(n);
    return p;
  }
  std::string pointB64() const { return encodeBase64(point()); }
  // r||s, 32 bytes each, over SHA-256 of data.
  Bytes signRaw(std::span<const uint8_t> data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
    // With no output buffer this call only reports the largest size. The second call signs and
    // sets `len` to the real length, which can be smaller, so the parser below is given `len` and
    // not the buffer's size.
    EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size());
    Bytes der(len);
    EVP_DigestSign(ctx, der.data(), &len, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(len));
    Bytes rs(64);
    // Pads on the left to 32 bytes. A number with a leading zero byte would otherwise come out
    // short and leave r or s in the wrong place.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return rs;
  }
  void writePem(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    // OpenSSH refuses a private key file that other users can read.
    chmod(path.c_str(), 0600);
  }
};

Bytes hex(std::string_view h) {
  Bytes b;
  // Takes two digits at a time, so "0080" gives 00 80; a single digit left at the end is ignored.
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

// Ignores the data and always reports success with the same bytes, which lets a test choose the
// exact r and s, or a wrong length. The bytes are copied into the signer, so a temporary may be
// passed.
RawSigner fixed(Bytes sig) {
  return [sig](std::span<const uint8_t>, Bytes& out, std::string&) {
    out = sig;
    return true;
  };
}

// Reads one SSH string (4-byte length, bytes) at `at`.
Bytes sshString(const Bytes& b, size_t& at) {
  // For 00 00 00 01 7f at position 0, n is 1, the result is 7f and `at` moves to 5. The checked
  // access makes a cut-off length throw.
  uint32_t n = (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) | (uint32_t(b.at(at + 2)) << 8) | b.at(at + 3);
  Bytes out(b.begin() + long(at + 4), b.begin() + long(at + 4 + n));
  at += 4 + n;
  return out;
}

}  // namespace

TEST(Mpint, MinimalTwosComplement) {
  struct Case {
    const char* in;
    const char* want;  // length prefix included
  } cases[] = {
      {"7f", "000000017f"},
      {"80", "000000020080"},        // top bit set: leading zero keeps it positive
      {"000012", "0000000112"},      // leading zeros stripped
      {"0000ff", "0000000200ff"},    // stripped, then a zero for the top bit
      {"0000", "00000000"},          // zero is the empty mpint
      {"", "00000000"},
  };
  for (auto& c : cases) {
    Bytes out;
    appendMpint(out, hex(c.in));
    EXPECT_EQ(out, hex(c.want)) << c.in;
  }
}

TEST(Base64, StrictStandardAlphabet) {
  // The good entries include both special characters: "/+8=" stands for 63, 62, 60, whose first 16
  // bits are ff ef. The bad ones lack padding, continue after it, contain white space or use the
  // URL alphabet.
  struct Case {
    const char* in;
    bool ok;
    const char* hexOut;
  } cases[] = {
      {"", true, ""},       {"AA==", true, "00"},    {"AAA=", true, "0000"}, {"/+8=", true, "ffef"},
      {"AA", false, ""},    {"AA=A", false, ""},     {"A===", false, ""},    {"AA==AAAA", false, ""},
      {"AA\n==", false, ""}, {"-_8=", false, ""},     {"AA AA", false, ""},
  };
  for (auto& c : cases) {
    auto got = decodeBase64(c.in);
    // An assertion, because the value is read below and must exist.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, hex(c.hexOut)) << c.in;
    }
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  // Lengths 0 to 3 go through each padding case, and 256 takes in every byte value; 65 is the size
  // of a P-256 point.
  for (size_t n : {0, 1, 2, 3, 64, 65, 256}) {
    Bytes part(all.begin(), all.begin() + long(n));
    EXPECT_EQ(decodeBase64(encodeBase64(part)), part) << n;
  }
}

TEST(P256Signer, RefusesBadKeysWithFixedTexts) {
  SoftKey key;
  Bytes good = key.point();
  Bytes offCurve = good;
  // For a given X only Y and p - Y lie on the curve, so changing the last bit of Y leaves it.
  offCurve[64] ^= 1;
  Bytes badPrefix = good;
  badPrefix[0] = 0x05;
  Bytes compressed(good.begin(), good.begin() + 33);
  // 02 or 03 according to the parity of Y. This is a correct compressed form of the same point, so
  // it shows that only the uncompressed form is taken.
  compressed[0] = 0x02 | (good[64] & 1);
  Bytes shortPoint(good.begin(), good.end() - 1);
  // Cutting one character leaves 87 of 88, no longer a multiple of four, so that entry fails as
  // base64. The empty text decodes to zero bytes and is refused only as a key.
  struct Case {
    std::string text;
    std::string_view want;
  } cases[] = {
      {"not base64!", kBadBase64Error},
      {encodeBase64(good).substr(1), kBadBase64Error},
      {encodeBase64(offCurve), kNotP256Error},
      {encodeBase64(badPrefix), kNotP256Error},
      {encodeBase64(compressed), kNotP256Error},
      {encodeBase64(shortPoint), kNotP256Error},
      {"", kNotP256Error},
  };
  for (auto& c : cases) {
    std::string err;
    // The signer's answer has the right size, so the key text is the only thing to object to.
    // authorizedKey must refuse the same text with the same words.
    EXPECT_EQ(newP256Signer(c.text, fixed(Bytes(64)), err), nullptr) << c.text;
    EXPECT_EQ(err, c.want) << c.text;
    std::string lineErr;
    EXPECT_FALSE(authorizedKey(c.text, "velmora:x", lineErr)) << c.text;
    EXPECT_EQ(lineErr, c.want) << c.text;
  }
  std::string err;
  EXPECT_EQ(newP256Signer(encodeBase64(good), nullptr, err), nullptr);
  EXPECT_EQ(err, kNoSignerError);
}

TEST(P256Signer, SignatureBlobFollowsMpintRules) {
  SoftKey key;
  std::string err;
  // r is 80 11 ... and grows from 32 to 33 bytes; s is 00 00 11 ... and shrinks from 32 to 30.
  Bytes rs(64, 0x11);
  rs[0] = 0x80;              // r needs a leading zero
  rs[32] = 0x00, rs[33] = 0x00;  // s loses two leading zeros
  auto signer = newP256Signer(key.pointB64(), fixed(rs), err);
  ASSERT_NE(signer, nullptr) << err;
  auto sig = signer->sign(Bytes{1, 2, 3}, err);
  ASSERT_TRUE(sig) << err;
  EXPECT_EQ(sig->format, "ecdsa-sha2-nistp256");
  size_t at = 0;
  // The two reads share `at`, and declarators in one declaration are evaluated from left to right,
  // so r is read before s.
  Bytes r = sshString(sig->blob, at), s = sshString(sig->blob, at);
  // Nothing may follow the two numbers.
  EXPECT_EQ(at, sig->blob.size());
  ASSERT_EQ(r.size(), 33u);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[1], 0x80);
  ASSERT_EQ(s.size(), 30u);
  EXPECT_EQ(s[0], 0x11);
  // the wire form wraps format and blob as two strings
  Bytes wire = sig->encoded();
  at = 0;
  Bytes fmt = sshString(wire, at);
  EXPECT_EQ(std::string(fmt.begin(), fmt.end()), "ecdsa-sha2-nistp256");
  EXPECT_EQ(sshString(wire, at), sig->blob);
}

TEST(P256Signer, WrongSizesAndSignerErrorsEndTheSignature) {
  SoftKey key;
  // Sizes just around the required 64, none at all, double, and 70, a length that a DER-encoded
  // signature can have.
  for (size_t n : {0, 63, 65, 70, 128}) {
    std::string err;
    auto signer = newP256Signer(key.pointB64(), fixed(Bytes(n, 1)), err);
    ASSERT_NE(signer, nullptr);
    EXPECT_FALSE(signer->sign(Bytes{1}, err)) << n;
    EXPECT_EQ(err, kWrongSizeError) << n;
  }
  std::string err;
  auto declining = [](std::span<const uint8_t>, Bytes&, std::string& e) {
    e = "signing was declined";
    return false;
  };
  auto signer = newP256Signer(key.pointB64(), declining, err);
  EXPECT_FALSE(signer->sign(Bytes{1}, err));
  // The signer's own words must come through unchanged.
  EXPECT_EQ(err, "signing was declined");
}

TEST(P256Signer, RealSignatureVerifiesAgainstThePublicKey) {
  SoftKey key;
  Bytes seen;
  auto raw = [&](std::span<const uint8_t> data, Bytes& out, std::string&) {
    // Keeps a copy, as the span is only a view of the caller's bytes. Hashing happens in signRaw,
    // so the signer must be given the data itself and not a digest.
    seen.assign(data.begin(), data.end());
    out = key.signRaw(data);
    return true;
  };
  std::string err;
  auto signer = newP256Signer(key.pointB64(), raw, err);
  ASSERT_NE(signer, nullptr);
  Bytes data = {'s', 'e', 's', 's', 'i', 'o', 'n', 0, 0xff};
  auto sig = signer->sign(data, err);
  ASSERT_TRUE(sig) << err;
  EXPECT_EQ(seen, data);  // the data reaches the raw signer exactly as given

  size_t at = 0;
  Bytes r = sshString(sig->blob, at), s = sshString(sig->blob, at);
  ECDSA_SIG* es = ECDSA_SIG_new();
  // The signature object takes over both numbers, so freeing it frees them too. A leading zero
  // from the mpint form does not change the value read.
  ECDSA_SIG_set0(es, BN_bin2bn(r.data(), int(r.size()), nullptr), BN_bin2bn(s.data(), int(s.size()), nullptr));
  unsigned char* der = nullptr;
  // OpenSSL allocates the buffer because `der` starts out null, so it is released with
  // OPENSSL_free.
  int derLen = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.pkey);
  // Only 1 means a valid signature; a bad one gives 0 and other errors can be negative, so testing
  // for non-zero would not do.
  EXPECT_EQ(EVP_DigestVerify(ctx, der, size_t(derLen), data.data(), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);

  // the public blob is type, curve, point
  at = 0;
  Bytes type = sshString(signer->publicKeyBlob(), at), curve = sshString(signer->publicKeyBlob(), at);
  EXPECT_EQ(std::string(type.begin(), type.end()), "ecdsa-sha2-nistp256");
  EXPECT_EQ(std::string(curve.begin(), curve.end()), "nistp256");
  EXPECT_EQ(sshString(signer->publicKeyBlob(), at), key.point());
}

TEST(AuthorizedKey, LineFormAndComments) {
  SoftKey key;
  std::string err;
  auto bare = authorizedKey(key.pointB64(), "", err);
  ASSERT_TRUE(bare) << err;
  // The key type and curve come before the point in the blob, so this beginning is the same for
  // any P-256 key.
  EXPECT_EQ(bare->rfind("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABB", 0), 0u);
  // The first and last space being the same one means there is only one.
  EXPECT_EQ(bare->find(' '), bare->rfind(' '));  // exactly two fields, no trailing space
  EXPECT_EQ(bare->find('\n'), std::string::npos);

  // A line break in a comment would start a new line in an authorized_keys file. Control
  // characters beyond ASCII count too: c2 85 is U+0085 in UTF-8, while c3 a9 is an ordinary letter
  // and passes.
  struct Case {
    std::string comment;
    bool ok;
  } cases[] = {
      {"velmora:laptop-3f2a", true}, {"two words  here", true}, {"caf\xc3\xa9", true},
      {"a\nb", false},               {"a\rb", false},           {"tab\there", false},
      {"del\x7f", false},            {"nel\xc2\x85", false},
  };
  for (auto& c : cases) {
    auto line = authorizedKey(key.pointB64(), c.comment, err);
    ASSERT_EQ(line.has_value(), c.ok) << c.comment;
    if (c.ok) {
      EXPECT_EQ(*line, *bare + " " + c.comment);
    } else {
      EXPECT_EQ(err, kCommentControlError);
    }
  }
}

TEST(AuthorizedKey, MatchesSshKeygenAndSignsInToOpenSsh) {
  vltest::SshdFixture sshd;
  sshd.start();
  SoftKey key;
  std::string pem = sshd.dir() + "/device.pem";
  key.writePem(pem);

  std::string err;
  auto line = authorizedKey(key.pointB64(), "velmora:test-device", err);
  ASSERT_TRUE(line) << err;
  // OpenSSH derives the same public line from the private key
  auto derived = vltest::run({"ssh-keygen", "-y", "-f", pem});
  ASSERT_EQ(derived.status, 0) << derived.err;
  // The comment is cut from one side and the line end from the other, which leaves type and key to
  // compare.
  EXPECT_EQ(line->substr(0, line->find(" velmora:")), derived.out.substr(0, derived.out.find_last_not_of("\n") + 1));

  std::string user = vltest::SshdFixture::defaultUser();
  sshd.authorizeLine(user, *line);
  vltest::KeyInfo k;
  k.privPath = pem;
  // Running "true" gives status 0 only if the sign-in worked and the command ran.
  auto r = sshd.sshClient(user, k, {"true"});
  EXPECT_EQ(r.status, 0) << r.err << "\n" << sshd.log().substr(0, 4000);
}
