// The slow scans: keys in files, website certificates and npm audits.
// Tokens here are synthetic: built from pieces so no real-looking secret is
// written out in the source.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "slowchecks.h"
#include "system.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using vlhost_test::writeText;
using namespace vlhost;

namespace {

// Spells a token's length as a number, so a case can sit exactly on a pattern's edge, such as 36
// characters against 35.
std::string rep(char c, int n) { return std::string(n, c); }


// Points the code under test at this sandbox's root for as long as the object lives. Two may be
// alive in one test: the later one's root is in force, and the first to be destroyed clears the
// setting for both.
struct Sandbox : vlhost_test::Sandbox {
  // The base is built first, so root already exists when it is handed over here.
  Sandbox() : vlhost_test::Sandbox("vlslow") { setTestRoot(root.string()); }
  ~Sandbox() { setTestRoot(std::nullopt); }
};

// A certificate for `name` that ends `secondsLeft` from now (negative: ended).
std::pair<X509*, EVP_PKEY*> makeCert(const std::string& name, long secondsLeft) {
  // The caller owns both returned pointers and frees them with X509_free and EVP_PKEY_free.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // The start lies 30 days back so that a certificate that ended three days ago still has a start
  // before its end.
  X509_gmtime_adj(X509_getm_notBefore(x), -30L * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), secondsLeft);
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, so the certificate is self-signed. The "ok" case below
  // therefore expects a verdict from the end date, without a chain to a known authority.
  X509_set_issuer_name(x, n);
  // The signature covers the fields set above, so it has to come last.
  X509_sign(x, key, EVP_sha256());
  return {x, key};
}

// Serves one certificate on 127.0.0.1:443 for a few handshakes.
struct Site443 {
  int fd = -1;
  std::thread t;
  SSL_CTX* ctx = nullptr;
  // False when bind or listen failed. No thread runs then, and a test must look at this before it
  // relies on the site.
  bool ok = false;
  // The context takes its own references to cert and key, so the caller still has to free both,
  // after this object is gone.
  Site443(X509* cert, EVP_PKEY* key) {
    ::signal(SIGPIPE, SIG_IGN);  // clients leave right after the handshake
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Each case binds the port again soon after the last one closed it. Without this, connections
    // left in TIME_WAIT could make bind fail.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return;
    ok = true;
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // Started last, because the thread reads fd and ctx without a lock. It serves one client at a
    // time and ignores how a handshake ends, so a client that hangs up early does not stop the
    // loop.
    t = std::thread([this] {
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        SSL* s = SSL_new(ctx);
        SSL_set_fd(s, c);
        SSL_accept(s);
        SSL_free(s);
        // SSL_free leaves a descriptor given by SSL_set_fd open, so it is closed here.
        close(c);
      }
    });
  }
  ~Site443() {
    // On Linux shutdown wakes a thread blocked in accept, which then fails and ends the loop;
    // close alone would leave it blocked and the join would hang. The context goes last because a
    // handshake may use it until the join.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (t.joinable()) t.join();
    if (ctx) SSL_CTX_free(ctx);
  }
};

}  // namespace

// Several cases come as near pairs that differ in one property: 36 characters against 35 after the
// same prefix, capitals against small letters, a quoted 32-character value against one of 31.
TEST(KeyPatterns, SyntheticTokens) {
  struct Case {
    std::string line;
    bool key;
  } cases[] = {
      {"export KEY=" + std::string("sk-") + "ant-" + rep('a', 40), true},
      {"k = '" + std::string("sk-") + "proj-" + rep('B', 32) + "'", true},
      {std::string("gh") + "p_" + rep('x', 36), true},
      {std::string("gh") + "p_" + rep('x', 35), false},
      {std::string("github_") + "pat_" + rep('z', 60), true},
      {std::string("AK") + "IA" + rep('Q', 16), true},
      {std::string("AK") + "IA" + rep('q', 16), false},
      {std::string("xo") + "xb-" + rep('1', 20), true},
      {std::string("AI") + "za" + rep('-', 35), true},
      {std::string("sk_") + "live_" + rep('9', 20), true},
      {std::string("rk_") + "live_" + rep('9', 19), false},
      {"-----BEGIN " + std::string("OPENSSH PRIVATE") + " KEY-----", true},
      {"-----BEGIN " + std::string("PRIVATE") + " KEY-----", true},
      {"-----BEGIN " + std::string("PGP PRIVATE") + " KEY-----", false},
      {"API-KEY: \"" + rep('k', 32) + "\"", true},
      {"secret='" + rep('s', 31) + "'", false},
      {"token = " + rep('t', 40), false},  // not in quotes
      {"an ordinary line", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lineHasKey(c.line), c.key) << c.line;
}

// The same token goes into ten files and three of them may be reported, so each other file proves
// one rule for passing a file over. The expected text also fixes the order of the names, which is
// alphabetical.
TEST(LeakedKeys, WhereTheScanLooks) {
  Sandbox s;
  // 40 characters in quotes, well past the 32 that KeyPatterns shows to be enough, so a file
  // missing from the report was passed over for its place, name or size.
  std::string token = "api_key = \"" + rep('k', 40) + "\"\n";
  writeText(s.home / "app/config.js", "const a = 1;\n" + token);
  writeText(s.home / "bin/deploy", token);                       // no extension: read
  writeText(s.home / "app/.env", token);                         // never read
  writeText(s.home / "app/node_modules/x/index.js", token);      // skipped folder
  writeText(s.home / ".config/tool.json", token);                // dot folder
  writeText(s.home / "notes.bak.txt", token);                    // ".bak"
  writeText(s.home / ".profile", token);                         // its extension is its whole name
  // The token stands at the start, so even a scan that read part of the file would find it. Its
  // absence shows that the size alone rules the file out.
  writeText(s.home / "big.txt", token + std::string(1 << 20, 'x'));  // over 1 MiB
  writeText(s.home / "a/b/c/d/e/deep.txt", token);               // five levels: read
  writeText(s.home / "a/b/c/d/e/f/deeper.txt", token);           // six: not
  writeText(s.home / "clean.md", "nothing here\n");
  Check c = leakedKeys();
  EXPECT_EQ(c.status, "warn");
  EXPECT_EQ(c.detail,
            "3 file(s) have API or private keys written in them: a/b/c/d/e/deep.txt, app/config.js, bin/deploy. "
            "Keys belong in ~/.secrets.env, and any that may have been shared or committed should be replaced.");
  // The report names files and must not repeat the key itself.
  EXPECT_EQ(c.detail.find(rep('k', 40)), std::string::npos);

  // Three files from before and five new ones make 8. Six are named, ending with more2.sh, and
  // more3.sh and more4.sh become "2 more".
  for (int i = 0; i < 5; ++i) writeText(s.home / ("more" + std::to_string(i) + ".sh"), token);
  c = leakedKeys();
  EXPECT_EQ(c.detail.substr(0, 60), "8 file(s) have API or private keys written in them: a/b/c/d/");
  EXPECT_NE(c.detail.find("more2.sh, and 2 more."), std::string::npos) << c.detail;

  // Takes over from the first sandbox, which is still alive, so the count of 2 covers just the two
  // files written here.
  Sandbox clean;
  writeText(clean.home / "x.txt", "plain\n");
  writeText(clean.home / "y.py", "print(1)\n");
  EXPECT_EQ(leakedKeys().detail, "None found in 2 scripts and project files.");
}

TEST(Certificates, RenewalFilesAndSites) {
  Sandbox s;
  EXPECT_FALSE(certificates());  // no renewal files: no check
  // The file is empty because the site's name comes from the file name without ".conf".
  writeText(s.root / "etc/letsencrypt/renewal/nowhere.invalid.conf", "");
  writeText(s.root / "etc/hosts", "127.0.0.2 closed.test\n");
  writeText(s.root / "etc/letsencrypt/renewal/closed.test.conf", "");
  auto c = certificates();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, "unknown");
  EXPECT_EQ(c->detail, "Could not reach closed.test, nowhere.invalid to check.");

  // The part above needs no rights and has already run; binding a port below 1024 does.
  if (geteuid() != 0) GTEST_SKIP() << "port 443 needs root";
  // Unreachable sites would change the status and the count, so each case below starts with no
  // renewal files.
  fs::remove(s.root / "etc/letsencrypt/renewal/nowhere.invalid.conf");
  fs::remove(s.root / "etc/letsencrypt/renewal/closed.test.conf");
  writeText(s.root / "etc/hosts", "127.0.0.1 soon.test ended.test fine.test\n");
  struct Case {
    std::string site;
    // The extra hour keeps the whole days stable while the test runs: 262,800 s is 3.04 days and
    // gives 3, and the negative value rounds toward zero to -3.
    long secondsLeft;
    std::string status, detail;
  } cases[] = {
      {"soon.test", 3 * 86400 + 3600, "warn", "Running out soon: soon.test (3 days). Browsers show a warning once they do."},
      {"ended.test", -(3 * 86400 + 3600), "warn",
       "Running out soon: ended.test (-3 days). Browsers show a warning once they do."},
      {"fine.test", 60 * 86400, "ok", "1 checked, none run out in the next two weeks."},
  };
  for (const auto& k : cases) {
    auto [cert, key] = makeCert(k.site, k.secondsLeft);
    {
      // Lives in an inner block so that the thread has ended and the port is free before the
      // certificate is freed and the next case binds.
      Site443 site(cert, key);
      if (!site.ok) GTEST_SKIP() << "port 443 on 127.0.0.1 is taken";
      writeText(s.root / "etc/letsencrypt/renewal" / (k.site + ".conf"), "");
      auto r = certificates();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, k.status) << k.site;
      EXPECT_EQ(r->detail, k.detail) << k.site;
      // Removed so that the next case again finds one site, as "1 checked" expects.
      fs::remove(s.root / "etc/letsencrypt/renewal" / (k.site + ".conf"));
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }
}

TEST(LocalPackages, AuditsProjectsNotOnGitHub) {
  Sandbox s;
  writeText(s.bin / "npm",
        "#!/bin/sh\necho \"$PWD\" >> \"$HOME/../npm.log\"\ncase \"$PWD\" in *bad*) echo '{\"metadata\":{\"vulnerabilities\":"
        "{\"high\":2,\"critical\":1}}}';; *odd*) echo 'not json';; *) echo '{\"metadata\":{\"vulnerabilities\":{}}}';; esac\n");
  fs::permissions(s.bin / "npm", fs::perms::owner_all);
  writeText(s.home / "bad/package-lock.json", "{}");
  writeText(s.home / "odd/package-lock.json", "{}");
  writeText(s.home / "src/nested/package-lock.json", "{}");
  writeText(s.home / "src/nested/node_modules/x/package-lock.json", "{}");
  writeText(s.home / "hub/package-lock.json", "{}");
  // An origin on GitHub is what takes "hub" out of the audit; its lock file is the same as the
  // others.
  std::system(("git -C " + (s.home / "hub").string() + " init -q && git -C " + (s.home / "hub").string() +
               " remote add origin https://github.com/ann/hub.git")
                  .c_str());
  // a git project two levels down is audited once
  std::system(("git -C " + (s.home / "src/nested").string() + " init -q").c_str());
  auto c = localPackages();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "local_deps");
  EXPECT_EQ(c->status, "warn");
  // 2 high plus 1 critical make 3. The unreadable answer for "odd" adds nothing to the text.
  EXPECT_EQ(c->detail, "Serious known problems in: bad (3).");
  std::ifstream log(s.top / "npm.log");
  std::string all((std::istreambuf_iterator<char>(log)), {});
  // One line a call shows which projects were audited, in what order and how often: hub and the
  // lock file under node_modules are absent, and src/nested appears once.
  EXPECT_EQ(all, (s.home / "bad").string() + "\n" + (s.home / "odd").string() + "\n" + (s.home / "src/nested").string() + "\n");
}
