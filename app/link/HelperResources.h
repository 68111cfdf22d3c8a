// The vlhost builds that the app carries: where they are, which one a server needs, and
// reading one of them for an upload.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vl::app {

// The build for a server's system line (the output of "uname -sm"), compared exactly;
// nothing for a system without one.
std::optional<QString> helperBuildFor(const QString& systemLine);

// The folder that holds "<build>.gz" and "<build>.sha256": `given` when it is not empty;
// else "../share/velmora/vlhost" beside the app's executable when that exists; else, for a
// program run from inside the build tree, the build's "dist"; else empty.
QString helperResourceFolder(const QString& given = QString());

// One build as uploaded: the compressed program and the lower-case digest of the
// decompressed one.
struct HelperPackage {
  QByteArray gz;
  QString digest;
};

// Reads `build` from `folder`. Throws HelperError::missingResource when the program or its
// sidecar is missing or unreadable, the sidecar is not UTF-8, or its trimmed text is not
// 64 hexadecimal digits.
HelperPackage loadHelperPackage(const QString& folder, const QString& build);

namespace detail {
// helperResourceFolder's search for an executable in `exeDir` and a build tree `buildTree`
// (empty: none).
QString helperFolderFor(const QString& exeDir, const QString& buildTree);
}  // namespace detail

}  // namespace vl::app
