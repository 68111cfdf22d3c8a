// Access requests (record, key lines, device names, request ids) and snippets.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "store/AccessRequest.h"
#include "store/Snippet.h"

using namespace vl::app;

namespace {

// A P-256 public key as the device key prints it: 88 Base64 characters.
const QString kKey = QStringLiteral("AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBHq1dL2m9Kq+7cX3Zb0yJ8pF/rT3wP2n5sQ=");

// Joins the parts without checking them, so the tests can build malformed lines with it as well.
QString line(const QString& key, const QString& comment) {
  return QStringLiteral("ecdsa-sha2-nistp256 ") + key + u' ' + comment;
}

// The order matters: keyLine and id are built from the fields set before them, so changing
// hostname, user, port or deviceName afterwards would leave them out of step.
AccessRequest sample() {
  AccessRequest r;
  r.hostname = QStringLiteral("db.example.org");
  r.user = QStringLiteral("ops");
  r.port = 2222;
  r.deviceName = QStringLiteral("Lab-s-Workstation-1a2b3c");
  r.keyLine = line(kKey, QStringLiteral("velmora:") + r.deviceName);
  r.id = makeRequestID(r.hostname, r.user, r.port, r.deviceName);
  // The 123 ms at the end would be lost if the record kept whole seconds, and the round trip would
  // then fail.
  r.requested = QDateTime::fromMSecsSinceEpoch(1'765'800'000'123, Qt::UTC);
  r.approved = false;
  return r;
}

// Hashes with the sha256sum program, so the expected ids don't rest on the app's own digest code.
// The text goes in through stdin; the first 64 characters of the output are the hex digest, and
// the file name column after them is cut off.
std::string sha256Hex(const std::string& text) {
  auto r = vltest::run({"sha256sum"}, text);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

}  // namespace

// Compares the encoded text exactly, which fixes the alphabetical member order and the time as a
// floating-point count of milliseconds. Then each member in turn is removed or set to null, and
// decoding has to throw both times.
TEST(StoreAccessRequest, JsonHasItsEightRequiredMembers) {
  const AccessRequest r = sample();
  EXPECT_EQ(encodeRecord(r), R"({"approved":false,"deviceName":"Lab-s-Workstation-1a2b3c","hostname":"db.example.org","id":")" +
                                 r.id.toStdString() + R"(","keyLine":")" + r.keyLine.toStdString() +
                                 R"(","port":2222,"requested":1765800000123.0,"user":"ops"})");
  EXPECT_EQ(decodeRecord<AccessRequest>(encodeRecord(r)), r);
  EXPECT_EQ(std::string(AccessRequest::kKind), "access-request");

  const Json full = r.toJson();
  for (const auto& [key, value] : full.items()) {
    Json without = full;
    without.erase(key);
    EXPECT_THROW(AccessRequest::fromJson(without), DecodeError) << key;
    Json nulled = full;
    nulled[key] = nullptr;
    EXPECT_THROW(AccessRequest::fromJson(nulled), DecodeError) << key;
  }
  // Values of the wrong type are refused rather than converted: 0 does not pass for false, "22"
  // not for a port, and 22.5 is not cut down to 22.
  for (const auto& [key, bad] : std::vector<std::pair<const char*, Json>>{
           {"approved", 0}, {"approved", "false"}, {"port", "22"}, {"port", 22.5}, {"requested", "2025-12-15"}, {"id", 7}}) {
    Json j = full;
    j[key] = bad;
    EXPECT_THROW(AccessRequest::fromJson(j), DecodeError) << key << " " << bad.dump();
  }
}

TEST(StoreAccessRequest, WellFormedKeyLines) {
  struct Case {
    QString text;
    bool ok;
  };
  // The cases sit on both sides of each limit: key text of 40 to 1000 characters passes while 39
  // and 1001 fail, and a name of 64 passes while 65 or none fails. The name takes ASCII letters,
  // digits, dot, underscore and hyphen, so "mäc" and "mac 1" fail. The whole text has to match
  // with single spaces, so even one trailing line break is refused.
  const Case cases[] = {
      {line(kKey, QStringLiteral("velmora:mac-1a2b")), true},
      {line(QString(40, u'A'), QStringLiteral("velmora:") + QString(64, u'x')), true},
      {line(QString(1000, u'A'), QStringLiteral("velmora:a._-Z9")), true},
      {line(QString(1001, u'A'), QStringLiteral("velmora:mac")), false},
      {line(QString(39, u'A'), QStringLiteral("velmora:mac")), false},
      {line(kKey, QStringLiteral("velmora:") + QString(65, u'x')), false},
      {line(kKey, QStringLiteral("velmora:")), false},
      {line(kKey, QStringLiteral("velmora:mac 1")), false},
      {line(kKey, QStringLiteral("velmora:mäc")), false},
      {line(kKey, QStringLiteral("other:mac")), false},
      {line(kKey, QStringLiteral("velmora:mac\n")), false},
      {line(kKey, QStringLiteral("velmora:mac\r")), false},
      {line(kKey, QStringLiteral(" velmora:mac")), false},  // two spaces
      {QStringLiteral("ecdsa-sha2-nistp256\t") + kKey + QStringLiteral(" velmora:mac"), false},
      {QStringLiteral(" ") + line(kKey, QStringLiteral("velmora:mac")), false},
      {QStringLiteral("ssh-ed25519 ") + kKey + QStringLiteral(" velmora:mac"), false},
      {line(kKey, QStringLiteral("velmora:mac")) + QStringLiteral("\nssh-rsa AAAA x"), false},
      {QString(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWellFormedKeyLine(c.text), c.ok) << c.text.toStdString();
  }
}

TEST(StoreAccessRequest, DeviceNameOfAKeyLine) {
  struct Case {
    QString line;
    const char* name;
  };
  // The name is the last piece between spaces, with every "velmora:" in it removed, not just a
  // leading one: "velmora:onlyvelmora:piece" gives "onlypiece". Trailing spaces are skipped, but a
  // tab doesn't split, so "a\tb" stays whole. The line needn't be well formed: a comment without
  // the prefix comes back as it is, and blank text gives an empty name.
  const Case cases[] = {
      {line(kKey, QStringLiteral("velmora:mac-1a2b")), "mac-1a2b"},
      {line(kKey, QStringLiteral("velmora:mac-1a2b")) + QStringLiteral("  "), "mac-1a2b"},
      {QStringLiteral("velmora:onlyvelmora:piece"), "onlypiece"},
      {line(kKey, QStringLiteral("laptop")), "laptop"},
      {line(kKey, QStringLiteral("velmora:a\tb")), "a\tb"},
      {QString(), ""},
      {QStringLiteral("   "), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceNameOfKeyLine(c.line).toStdString(), c.name) << c.line.toStdString();
  }
}

TEST(StoreAccessRequest, RequestIdIsTheDigestOfUserHostPortAndDevice) {
  const QString id = makeRequestID(QStringLiteral("db.example.org"), QStringLiteral("ops"), 22, QStringLiteral("mac-1a2b"));
  EXPECT_EQ(id.toStdString(), "req-" + sha256Hex("ops@db.example.org:22|mac-1a2b").substr(0, 24));
  // Four characters of "req-" and 24 hex digits.
  EXPECT_EQ(id.size(), 28);
  // UTF-8 bytes, the port in plain decimal
  EXPECT_EQ(makeRequestID(QStringLiteral("hôst"), QStringLiteral("üser"), 7, QStringLiteral("d")).toStdString(),
            "req-" + sha256Hex("üser@hôst:7|d").substr(0, 24));
  // Nothing is checked or left out: a negative port keeps its sign, and an empty device still
  // leaves the closing bar, so the hashed text is "u@h:-1|".
  EXPECT_EQ(makeRequestID(QStringLiteral("h"), QStringLiteral("u"), -1, QString()).toStdString(),
            "req-" + sha256Hex("u@h:-1|").substr(0, 24));
  // the same device, server and user always give the same id
  EXPECT_EQ(makeRequestID(QStringLiteral("h"), QStringLiteral("u"), 22, QStringLiteral("d")),
            makeRequestID(QStringLiteral("h"), QStringLiteral("u"), 22, QStringLiteral("d")));
  // The port counts too, so two servers on one host get different ids.
  EXPECT_NE(makeRequestID(QStringLiteral("h"), QStringLiteral("u"), 22, QStringLiteral("d")),
            makeRequestID(QStringLiteral("h"), QStringLiteral("u"), 2222, QStringLiteral("d")));
}

TEST(StoreSnippet, AllThreeMembersAreRequired) {
  Snippet s = Snippet::make(QStringLiteral("logs"), QStringLiteral("journalctl -f"));
  EXPECT_EQ(s.id.size(), 36);
  // The id is made fresh on each call and doesn't come from the name or text, which may both be
  // empty.
  EXPECT_NE(s.id, Snippet::make(QString(), QString()).id);
  EXPECT_EQ(encodeRecord(s), R"({"id":")" + s.id.toStdString() + R"(","name":"logs","text":"journalctl -f"})");
  EXPECT_EQ(decodeRecord<Snippet>(encodeRecord(s)), s);
  // One case for each missing member, then a null, a number in place of a string, and valid JSON
  // that is not an object.
  for (const char* bad : {R"({"name":"n","text":"t"})", R"({"id":"i","text":"t"})", R"({"id":"i","name":"n"})",
                          R"({"id":"i","name":"n","text":null})", R"({"id":"i","name":1,"text":"t"})", "[]"}) {
    EXPECT_THROW(decodeRecord<Snippet>(bad), DecodeError) << bad;
  }
}
