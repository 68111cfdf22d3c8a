// Replies of the device-key and file commands: the key lines of "keys list" / "keys add" /
// "keys remove", the entries of "fs list" and the file of "fs read". Plain values, made
// only by decoding.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "store/Json.h"

namespace vl::app {

// One device key line in the server's authorized keys.
struct EnrolledKey {
  QString type;    // e.g. "ecdsa-sha2-nistp256"
  QString device;  // the label after "velmora:"
  QString key;     // Base64 key material

  // The device followed by the key's last 12 characters (the whole key when shorter):
  // two lines of one device with the same key end are one key to the lists.
  QString id() const;
  bool operator==(const EnrolledKey&) const = default;

  static EnrolledKey fromJson(const Json& v);
};
size_t qHash(const EnrolledKey& k, size_t seed = 0);

// One entry of a server folder; identity: name.
struct RemoteEntry {
  QString name;
  bool dir = false;  // a link to a folder counts as a folder
  int64_t size = 0;
  int64_t mtime = 0;  // Unix seconds

  QString id() const { return name; }
  bool operator==(const RemoteEntry&) const = default;

  static RemoteEntry fromJson(const Json& v);
};
size_t qHash(const RemoteEntry& e, size_t seed = 0);

// The reply of "fs list".
struct FolderListing {
  QList<RemoteEntry> entries;
  bool truncated = false;  // more entries than the host agent lists

  static FolderListing fromJson(const Json& v);
};

// A file read for viewing. No equality.
struct RemoteFile {
  QString kind;  // "text", "binary", "large", or whatever the host agent says
  int64_t size = 0;
  std::optional<QString> text;  // only with kind "text"

  static RemoteFile fromJson(const Json& v);
};

}  // namespace vl::app
