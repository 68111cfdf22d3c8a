// Where a row of the files sheet leads: a server path opened as a folder or as a file, and
// the two path helpers the sheet's pages share.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>

// lastPathComponent, shared with the link's records
#include "link/ChatRecords.h"

namespace vl::app {

struct FileRoute {
  QString path;  // absolute, on the server
  bool dir = false;

  bool operator==(const FileRoute&) const = default;
};

// The path, then the flag.
inline size_t qHash(const FileRoute& r, size_t seed = 0) { return qHashMulti(seed, r.path, r.dir); }

// `name` as one more component of `folder`, with exactly one "/" between them:
// "/" and "etc" give "/etc", "/home/dev" and "notes.txt" give "/home/dev/notes.txt".
QString joinPath(const QString& folder, const QString& name);

// A server's name as one line of plain text: line breaks, tabs and other control
// characters become blanks, everything else stays.
QString oneLine(const QString& name);

}  // namespace vl::app
