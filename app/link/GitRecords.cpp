#include "link/GitRecords.h"

#include "link/RecordHash.h"
#include "link/ReplyReading.h"

namespace vl::app {

GitHubStatus GitHubStatus::fromJson(const Json& v) {
  JsonFields f(v, "GitHub status");
  return GitHubStatus{f.boolean("gh"), f.boolean("signedIn"), f.text("user")};
}

GitHubRepo GitHubRepo::fromJson(const Json& v) {
  JsonFields f(v, "GitHub project");
  GitHubRepo r;
  r.nameWithOwner = f.text("nameWithOwner");
  r.name = f.text("name");
  r.isPrivate = f.boolean("isPrivate");
  r.description = f.optText("description");
  r.pushedAt = f.optText("pushedAt");
  r.isArchived = f.optBoolean("isArchived");
  r.present = f.boolean("present");
  return r;
}

size_t qHash(const GitHubRepo& r, size_t seed) {
  return HashFeed(seed)
      .add(r.nameWithOwner)
      .add(r.name)
      .add(r.isPrivate)
      .add(r.description)
      .add(r.pushedAt)
      .add(r.isArchived)
      .add(r.present)
      .value();
}

GitHubRepos GitHubRepos::fromJson(const Json& v) {
  JsonFields f(v, "project list");
  return GitHubRepos{needRecords<GitHubRepo>(f, "repos")};
}

ProjectMade ProjectMade::fromJson(const Json& v) {
  JsonFields f(v, "new project");
  return ProjectMade{f.text("path"), f.optText("note")};
}

GitStatus::File GitStatus::File::fromJson(const Json& v) {
  JsonFields f(v, "changed file");
  return File{f.text("path"), f.text("status"), f.optText("from"), f.optBoolean("binary").value_or(false)};
}

size_t qHash(const GitStatus::File& f, size_t seed) {
  return HashFeed(seed).add(f.path).add(f.status).add(f.from).add(f.binary).value();
}

GitStatus GitStatus::fromJson(const Json& v) {
  JsonFields f(v, "git status");
  GitStatus s;
  s.branch = f.text("branch");
  s.files = needRecords<File>(f, "files");
  s.remote = f.optBoolean("remote");
  return s;
}

GitDone GitDone::fromJson(const Json& v) {
  JsonFields f(v, "git outcome");
  return GitDone{f.text("summary")};
}

}  // namespace vl::app
