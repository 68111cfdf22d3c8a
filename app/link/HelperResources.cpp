/*
 * Maps a server's system line to a build name, finds the folder of builds and reads one build from
 * it. The steps share no state: the name and the folder are simply the arguments of
 * loadHelperPackage. An unknown system or an unfound folder comes back as an empty result, while a
 * build that cannot be loaded throws.
 */
#include "link/HelperResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "link/HelperError.h"

#ifndef VL_BUILD_TREE
#define VL_BUILD_TREE ""
#endif

namespace vl::app {

std::optional<QString> helperBuildFor(const QString& systemLine) {
  static const struct {
    const char* line;
    const char* build;
  } kBuilds[] = {
      {"Linux x86_64", "vlhost-linux-amd64"},  {"Linux aarch64", "vlhost-linux-arm64"},
      {"Linux arm64", "vlhost-linux-arm64"},   {"Darwin arm64", "vlhost-darwin-arm64"},
      {"Darwin x86_64", "vlhost-darwin-amd64"},
  };
  // The whole line must match, so even a trailing line feed finds no build.
  for (const auto& b : kBuilds) {
    if (systemLine == QLatin1String(b.line)) return QString::fromLatin1(b.build);
  }
  return std::nullopt;
}

namespace detail {
QString helperFolderFor(const QString& exeDir, const QString& buildTree) {
  const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/velmora/vlhost"));
  if (QFileInfo(installed).isDir()) return installed;
  if (buildTree.isEmpty()) return QString();
  // Only a program of this very build tree may take the tree's packages.
  const QString tree = QFileInfo(buildTree).canonicalFilePath();
  const QString exe = QFileInfo(exeDir).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, and an empty tree would leave "/"
  // as the prefix, which fits any absolute path. The added slash keeps siblings out: with the tree
  // /w/build, /w/build/bin passes and /w/build2/bin does not.
  if (tree.isEmpty() || exe.isEmpty() || !(exe == tree || exe.startsWith(tree + QLatin1Char('/')))) return QString();
  const QString dist = tree + QStringLiteral("/dist");
  return QFileInfo(dist).isDir() ? dist : QString();
}
}  // namespace detail

QString helperResourceFolder(const QString& given) {
  // Not checked for existence here; a wrong folder shows when loadHelperPackage cannot open its
  // files.
  if (!given.isEmpty()) return given;
  return detail::helperFolderFor(QCoreApplication::applicationDirPath(), QString::fromUtf8(VL_BUILD_TREE));
}

namespace {
std::optional<QByteArray> readWhole(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = f.readAll();
  // readAll() has no failure result of its own, so without this check a broken read could pass as
  // a shorter file.
  if (f.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

bool isHexDigit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
}  // namespace

HelperPackage loadHelperPackage(const QString& folder, const QString& build) {
  if (folder.isEmpty()) throw HelperError::missingResource();
  const QString base = folder + QLatin1Char('/') + build;
  std::optional<QByteArray> gz = readWhole(base + QStringLiteral(".gz"));
  if (!gz) throw HelperError::missingResource();
  std::optional<QByteArray> sidecar = readWhole(base + QStringLiteral(".sha256"));
  if (!sidecar) throw HelperError::missingResource();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(*sidecar);
  if (utf8.hasError()) throw HelperError::missingResource();
  text = text.trimmed();
  // A SHA-256 digest is 32 bytes, two digits each; a file name after the digest makes the text too
  // long.
  if (text.size() != 64) throw HelperError::missingResource();
  for (QChar c : text) {
    if (!isHexDigit(c)) throw HelperError::missingResource();
  }
  // The server compares with sha256sum's output, which is lower case.
  return HelperPackage{std::move(*gz), text.toLower()};
}

}  // namespace vl::app
