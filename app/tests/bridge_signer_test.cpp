// The sign trampoline and the P-256 signer box.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/SignerBox.h"

using namespace vl::app;

namespace {

// The caller owns the key and frees it; OpenSSL answers null on failure, so callers check before
// use.
EVP_PKEY* newP256() { return EVP_EC_gen("P-256"); }

// Verifies a raw r || s signature over SHA-256(data) with the key.
bool verifyRaw(EVP_PKEY* key, const QByteArray& data, const QByteArray& raw) {
  // The two fixed reads below take bytes 0 to 31 as r and 32 to 63 as s, so any other size must
  // stop here.
  if (raw.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to sig, so ECDSA_SIG_free releases them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr));
  // OpenSSL verifies ECDSA signatures in DER form, so r and s are re-encoded; a null der makes i2d
  // allocate the buffer, which is freed below.
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, derLen, reinterpret_cast<const unsigned char*>(data.constData()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return ok;
}

TEST(SignTrampoline, AnswersMinusOneAndLeavesTheBufferAloneOnEveryProblem) {
  int calls = 0;
  std::optional<QByteArray> answer;
  // Captures by reference, so each table row changes what this one box answers.
  SignerBox box([&](const QByteArray&) {
    ++calls;
    return answer;
  });
  // Does not touch the counter, which is why its row expects 0 calls although the handler does
  // run.
  SignerBox throwing([](const QByteArray&) -> std::optional<QByteArray> { throw std::runtime_error("no key"); });
  const uint8_t data[] = {1, 2, 3};

  // Rows with bad arguments carry a good 64-byte answer, so a -1 there can only come from the
  // argument check; callsBox says whether the counting handler may be reached at all.
  struct Case {
    const char* name;
    const uint8_t* data;
    int32_t len;
    bool out;
    const SignerBox* box;
    std::optional<QByteArray> answer;
    bool callsBox;
  } cases[] = {
      {"NULL data", nullptr, 3, true, &box, QByteArray(64, 's'), false},
      {"NULL output", data, 3, false, &box, QByteArray(64, 's'), false},
      {"NULL context", data, 3, true, nullptr, QByteArray(64, 's'), false},
      {"count 0", data, 0, true, &box, QByteArray(64, 's'), false},
      {"negative count", data, -1, true, &box, QByteArray(64, 's'), false},
      {"no signature", data, 3, true, &box, std::nullopt, true},
      {"longer than the capacity", data, 3, true, &box, QByteArray(129, 's'), true},
      {"handler throws", data, 3, true, &throwing, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    answer = c.answer;
    uint8_t out[128];
    // The fill differs from the 's' bytes of the answers, so even a partial copy, such as 128 of
    // the 129 bytes, would show.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(vlSignTrampoline(c.data, c.len, c.out ? out : nullptr, 128, const_cast<SignerBox*>(c.box)), -1);
    EXPECT_EQ(calls, c.callsBox ? 1 : 0);
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0xAA; }));
  }
}

TEST(SignTrampoline, CopiesTheSignatureAndAnswersItsLength) {
  QByteArray seen;
  std::optional<QByteArray> answer;
  SignerBox box([&](const QByteArray& d) {
    seen = d;
    return answer;
  });
  const uint8_t data[] = {'s', 'e', 's', 's'};
  // 128 fills the buffer exactly and must still pass; 0 is a signature that is present but empty,
  // answered with 0 and not -1.
  for (int n : {64, 128, 0}) {
    SCOPED_TRACE(n);
    answer = QByteArray(n, 'r');
    uint8_t out[128];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(vlSignTrampoline(data, sizeof data, out, 128, &box), n);
    EXPECT_EQ(seen, "sess");
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), n), QByteArray(n, 'r'));
    // The byte after the signature must be untouched; for n = 128 there is no such byte in out.
    if (n < 128) {
      EXPECT_EQ(out[n], 0xAA);
    }
  }
}

TEST(P256SignerBox, SignsRawRAndSThatVerifyFromManyThreads) {
  EVP_PKEY* key = newP256();
  ASSERT_NE(key, nullptr);
  auto box = SignerBox::p256(key);
  EVP_PKEY* verifier = key;  // the box holds its own reference

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it; the rest may be references, since all threads are
    // joined before those locals go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 16; ++i) {
        // Gives every call its own text: thread 0 uses 0 to 15, thread 1 uses 100 to 115, up to
        // 715.
        QByteArray data = QByteArray("login request ") + QByteArray::number(t * 100 + i);
        uint8_t out[128];
        int32_t n = vlSignTrampoline(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), out, 128,
                                     const_cast<SignerBox*>(box.get()));
        if (n == 64 && verifyRaw(verifier, data, QByteArray(reinterpret_cast<char*>(out), 64))) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 8 * 16);

  QByteArray point = QByteArray::fromBase64(p256PublicPointBase64(key));
  // An uncompressed point is the marker byte 0x04 plus 32 bytes each for X and Y, 65 in all.
  ASSERT_EQ(point.size(), 65);
  EXPECT_EQ(point[0], '\x04');
  EVP_PKEY_free(key);
  // Still signs after the caller let go of its reference.
  EXPECT_TRUE(box->sign("after"));
}

TEST(P256SignerBox, RefusesOtherKeys) {
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  // A null key is refused as well, so without this check a failed key generation would pass the
  // next expectation.
  ASSERT_NE(ed, nullptr);
  EXPECT_THROW(SignerBox::p256(ed), std::invalid_argument);
  EXPECT_TRUE(p256PublicPointBase64(ed).isEmpty());
  EVP_PKEY_free(ed);
  EXPECT_THROW(SignerBox::p256(nullptr), std::invalid_argument);
}

}  // namespace
