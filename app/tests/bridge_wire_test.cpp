// Request encoding and reply decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "bridge/Wire.h"

using namespace vl::app;

namespace {

// U+D800 is the first half of a surrogate pair; without its second half it has no valid UTF-8
// form, so a text holding it cannot be written as JSON.
QString loneSurrogate() {
  QString s = QStringLiteral("pw");
  s.append(QChar(0xD800));
  return s;
}

// Compares exact texts, so member order counts as well as content. Port 22, network "system", auth
// "none" and a timeout of 15 are written although the minimal config never sets them; only
// optionals without a value are left out.
TEST(JsonRequest, WritesAbsentOptionalsNotAtAll) {
  ConnectConfig minimal;
  minimal.host = "example.org";
  minimal.user = "ann";

  // Host and user come along from the minimal config; everything else is set to something that
  // must show in the text.
  ConnectConfig full = minimal;
  full.port = 2222;
  full.network = "tailnet";
  full.auth = "signer";
  full.password = "pw";
  full.privateKeyPEM = "PEM";
  full.passphrase = "pp";
  full.signerPublicKey = "BPUB";
  full.pinnedHostKey = "AAAA";
  full.timeoutSec = 5;
  // The jump keeps the default port and network, and its object is written without a timeoutSec.
  // Its unset password and passphrase must not appear either.
  JumpConfig jump;
  jump.host = "jump";
  jump.user = "j";
  jump.auth = "key";
  jump.privateKeyPEM = "JPEM";
  jump.pinnedHostKey = "JKEY";
  full.jump = jump;

  ShellOpts noCommand;
  ShellOpts stream;
  stream.command = "agent attach";
  stream.noPty = true;

  Tailnet::Config tailnet{"/home/ann/.local/share/Velmora/tailnet", "velmora"};

  // got is a string of its own because the request each view() comes from is a temporary that is
  // gone once its row is built.
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"minimal connect", std::string(jsonRequest(minimal).view()),
       R"({"host":"example.org","port":22,"user":"ann","network":"system","auth":"none","timeoutSec":15})"},
      {"full connect", std::string(jsonRequest(full).view()),
       R"({"jump":{"host":"jump","port":22,"user":"j","network":"system","auth":"key","privateKeyPEM":"JPEM",)"
       R"("pinnedHostKey":"JKEY"},"host":"example.org","port":2222,"user":"ann","network":"tailnet","auth":"signer",)"
       R"("password":"pw","privateKeyPEM":"PEM","passphrase":"pp","signerPublicKey":"BPUB","pinnedHostKey":"AAAA",)"
       R"("timeoutSec":5})"},
      {"shell without command", std::string(jsonRequest(noCommand).view()),
       R"({"term":"xterm-256color","cols":80,"rows":24,"noPty":false})"},
      {"stream", std::string(jsonRequest(stream).view()),
       R"({"term":"xterm-256color","cols":80,"rows":24,"command":"agent attach","noPty":true})"},
      {"tailnet", std::string(jsonRequest(tailnet).view()),
       R"({"stateDir":"/home/ann/.local/share/Velmora/tailnet","hostname":"velmora"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonRequest, EscapesTextsSoTheyReadBackUnchanged) {
  // Covers a quote, a backslash, named and unnamed control characters, and UTF-8 sequences of two,
  // three and four bytes.
  const QString tricky = QString::fromUtf8("q\"b\\s\n\r\t\x01 \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x91 </x>&");
  ConnectConfig c;
  c.host = "h";
  c.user = "u";
  c.password = tricky;
  c.privateKeyPEM = QStringLiteral("-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
  // Parses the text back instead of comparing it, so any valid way of escaping passes as long as
  // the value survives.
  auto j = nlohmann::json::parse(jsonRequest(c).view());
  EXPECT_EQ(j["password"].get<std::string>(), tricky.toStdString());
  EXPECT_EQ(j["privateKeyPEM"].get<std::string>(), c.privateKeyPEM->toStdString());
}

// One bad text empties the whole request; the field is not dropped or altered while the rest is
// sent.
TEST(JsonRequest, GivesEmptyObjectWhenATextCannotBeEncoded) {
  ConnectConfig c;
  c.host = "h";
  c.user = "u";
  c.password = loneSurrogate();
  EXPECT_EQ(jsonRequest(c).view(), "{}");

  ConnectConfig viaJump;
  viaJump.host = "h";
  // The bad text sits one level down here, and the outer object must still be given up.
  viaJump.jump = JumpConfig{};
  viaJump.jump->pinnedHostKey = loneSurrogate();
  EXPECT_EQ(jsonRequest(viaJump).view(), "{}");

  ShellOpts o;
  o.command = loneSurrogate();
  EXPECT_EQ(jsonRequest(o).view(), "{}");
}

// ok means decodeEnvelope returns; failed and mismatch are the two sorts of VLError; undecodable
// is a ReplyDecodeError.
enum class Expect { ok, failed, mismatch, undecodable };

// code and message are compared for failed rows only, and presented for mismatch rows only;
// elsewhere they are ignored.
struct DecodeCase {
  const char* reply;
  Expect expect;
  const char* code = "";
  const char* message = "";
  bool presented = false;
};

TEST(DecodeEnvelope, EveryReplyShapeIsAResultOrAnErrorAndFreedOnce) {
  // Unknown members and a null conn are accepted, while a known member of the wrong type spoils
  // the reply. The large forward value is 2^64 - 1, beyond what a signed 64-bit id can hold. A
  // mismatch whose host key has only empty texts counts as one with no key presented, and a
  // hostKey or status lacking a required member is undecodable.
  const DecodeCase cases[] = {
      {R"({"ok":true})", Expect::ok},
      {R"({"ok":true,"conn":null,"somethingNew":[1,2]})", Expect::ok},
      {R"({"ok":false})", Expect::failed, "error", "Unknown error."},
      {R"({"ok":false,"error":"boom"})", Expect::failed, "error", "boom"},
      {R"({"ok":false,"code":"exec_failed"})", Expect::failed, "exec_failed", "Unknown error."},
      {R"({"code":"no_conn","error":"connection is closed","ok":false})", Expect::failed, "no_conn",
       "connection is closed"},
      {R"({"code":"hostkey_mismatch","error":"host key does not match the pinned key","hostKey":)"
       R"({"type":"ssh-ed25519","fingerprint":"SHA256:x","key":"AAAAC3","pinned":false},"ok":false})",
       Expect::mismatch, "", "", true},
      {R"({"code":"hostkey_mismatch","error":"e","hostKey":{"type":"","fingerprint":"","key":"","pinned":false},"ok":false})",
       Expect::mismatch},
      {R"({"code":"hostkey_mismatch","error":"e","ok":false})", Expect::mismatch},
      {R"({"code":"hostkey_unknown","error":"host key is not pinned yet","hostKey":)"
       R"({"type":"ssh-ed25519","fingerprint":"SHA256:x","key":"AAAAC3","pinned":false},"ok":false})",
       Expect::failed, "hostkey_unknown", "host key is not pinned yet"},
      {R"({"code":"connect_failed","error":"dial: refused","hostKey":)"
       R"({"type":"","fingerprint":"","key":"","pinned":false},"ok":false})",
       Expect::failed, "connect_failed", "dial: refused"},
      {"not json", Expect::undecodable},
      {"", Expect::undecodable},
      {"[]", Expect::undecodable},
      {R"({"conn":1})", Expect::undecodable},
      {R"({"ok":"yes"})", Expect::undecodable},
      {R"({"ok":true,"conn":"7"})", Expect::undecodable},
      {R"({"ok":true,"exitCode":1.5})", Expect::undecodable},
      {R"({"ok":true,"forward":18446744073709551615})", Expect::undecodable},
      {R"({"ok":true,"offered":1})", Expect::undecodable},
      {R"({"ok":true,"stdout":5})", Expect::undecodable},
      {R"({"ok":true,"hostKey":{"type":"t","fingerprint":"f","key":"k"}})", Expect::undecodable},
      {R"({"ok":true,"status":{"running":true}})", Expect::undecodable},
      {R"({"ok":true,"status":{"running":true,"state":"Running","ips":"100.64.0.1"}})", Expect::undecodable},
      {R"({"ok":false,"code":5,"error":"x"})", Expect::undecodable},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.reply);
    // Starts the counters from zero for each row, so the single vl_free expected below belongs to
    // this reply.
    fakecore::reset();
    try {
      decodeEnvelope(fakecore::makeReply(c.reply));
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.expect, Expect::ok);
    } catch (const VLError& e) {
      if (c.expect == Expect::mismatch) {
        EXPECT_TRUE(e.isHostKeyMismatch());
        EXPECT_EQ(e.presented().has_value(), c.presented);
        if (c.presented) {
          EXPECT_EQ(e.presented()->key, "AAAAC3");
        }
        EXPECT_EQ(e.description(), "This host's identity has changed. Connection stopped.");
      } else {
        // Also catches rows that expected success or an undecodable reply but got a VLError.
        EXPECT_EQ(c.expect, Expect::failed);
        EXPECT_EQ(e.kind(), VLError::Kind::failed);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.description(), c.message);
        EXPECT_FALSE(e.presented());
      }
    } catch (const ReplyDecodeError& e) {
      EXPECT_EQ(c.expect, Expect::undecodable) << e.what();
      EXPECT_STRNE(e.what(), "");
    }
    // Runs after all three outcomes: the text must be freed once even when decoding throws.
    EXPECT_EQ(fakecore::calls("vl_free"), 1);
    EXPECT_EQ(fakecore::liveReplies(), 0);
    EXPECT_EQ(fakecore::badFrees(), 0);
  }
}

TEST(DecodeEnvelope, ReadsEveryMemberOfASuccess) {
  fakecore::reset();
  Envelope e = decodeEnvelope(fakecore::makeReply(
      R"({"conn":7,"exitCode":3,"forward":9,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:f","key":"K",)"
      R"("pinned":true},"line":"ecdsa-sha2-nistp256 AAAA velmora:x","localPort":40000,"offered":false,"ok":true,)"
      R"("shell":8,"status":{"running":true,"state":"Running","authURL":"https://login","ips":["100.64.0.1","fd7a::1"]},)"
      R"("stderr":"err \u003c","stdout":"out \u00fc"})"));
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.conn, 7);
  EXPECT_EQ(e.shell, 8);
  EXPECT_EQ(e.forward, 9);
  EXPECT_EQ(e.localPort, 40000);
  EXPECT_EQ(e.exitCode, 3);
  EXPECT_EQ(e.offered, false);
  EXPECT_EQ(e.line, "ecdsa-sha2-nistp256 AAAA velmora:x");
  EXPECT_EQ(e.stdoutText, QString::fromUtf8("out \xc3\xbc"));
  EXPECT_EQ(e.stderrText, "err <");
  EXPECT_EQ(e.hostKey, (HostKeyInfo{"ssh-ed25519", "SHA256:f", "K", true}));
  TailnetStatus want{true, "Running", QString("https://login"), QStringList{"100.64.0.1", "fd7a::1"}};
  EXPECT_EQ(e.status, want);
  EXPECT_EQ(fakecore::liveReplies(), 0);
}

TEST(DecodeEnvelope, NullReplyIsNeverFreed) {
  fakecore::reset();
  try {
    decodeEnvelope(nullptr);
    // Without this, a plain return would skip the catch block and its checks unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const VLError& e) {
    EXPECT_EQ(e.code(), "null");
    EXPECT_EQ(e.description(), "No reply from the network core.");
  }
  // There is no text to give back, so the decoder must not call vl_free, not even with null.
  EXPECT_EQ(fakecore::calls("vl_free"), 0);
}

}  // namespace
