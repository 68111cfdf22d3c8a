#include "link/FileRecords.h"

#include "link/RecordHash.h"
#include "link/ReplyReading.h"
#include "link/TextEnd.h"

namespace vl::app {

QString EnrolledKey::id() const { return device + lastCharacters(key, 12); }

EnrolledKey EnrolledKey::fromJson(const Json& v) {
  JsonFields f(v, "device key");
  return EnrolledKey{f.text("type"), f.text("device"), f.text("key")};
}

size_t qHash(const EnrolledKey& k, size_t seed) { return HashFeed(seed).add(k.type).add(k.device).add(k.key).value(); }

RemoteEntry RemoteEntry::fromJson(const Json& v) {
  JsonFields f(v, "folder entry");
  return RemoteEntry{f.text("name"), f.boolean("dir"), f.integer("size"), f.integer("mtime")};
}

size_t qHash(const RemoteEntry& e, size_t seed) {
  return HashFeed(seed).add(e.name).add(e.dir).add(e.size).add(e.mtime).value();
}

FolderListing FolderListing::fromJson(const Json& v) {
  JsonFields f(v, "folder listing");
  return FolderListing{needRecords<RemoteEntry>(f, "entries"), f.boolean("truncated")};
}

RemoteFile RemoteFile::fromJson(const Json& v) {
  JsonFields f(v, "file");
  return RemoteFile{f.text("kind"), f.integer("size"), f.optText("text")};
}

}  // namespace vl::app
