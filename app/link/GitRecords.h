// Replies of the project and git commands: "project status", "project list",
// "project clone" / "project new", "git status", "git commit" / "git push". Plain values,
// made only by decoding; they live beside the host link, not inside it.
#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "store/Json.h"

namespace vl::app {

// The server's GitHub sign-in. No equality.
struct GitHubStatus {
  bool gh = false;
  bool signedIn = false;
  QString user;  // empty when not signed in

  static GitHubStatus fromJson(const Json& v);
};

// One project of the server's GitHub account; identity: nameWithOwner.
struct GitHubRepo {
  QString nameWithOwner;
  QString name;
  bool isPrivate = false;
  std::optional<QString> description;
  std::optional<QString> pushedAt;  // as GitHub writes it
  std::optional<bool> isArchived;
  bool present = false;  // already cloned on the server

  QString id() const { return nameWithOwner; }
  bool operator==(const GitHubRepo&) const = default;

  static GitHubRepo fromJson(const Json& v);
};
size_t qHash(const GitHubRepo& r, size_t seed = 0);

// Reply of "project list". No equality.
struct GitHubRepos {
  QList<GitHubRepo> repos;

  static GitHubRepos fromJson(const Json& v);
};

// A new project folder. No equality.
struct ProjectMade {
  QString path;
  std::optional<QString> note;  // "project new" always sends it, "project clone" never

  static ProjectMade fromJson(const Json& v);
};

// Reply of "git status". No equality.
struct GitStatus {
  // One changed or untracked file; identity: path.
  struct File {
    QString path;    // byte for byte as git has it; a rename's new name
    QString status;  // git's two-letter code without blanks
    std::optional<QString> from = std::nullopt;  // the name a renamed (or copied) file had
    bool binary = false;          // a new binary file, which a commit leaves out

    QString id() const { return path; }
    bool operator==(const File&) const = default;

    static File fromJson(const Json& v);
  };

  QString branch;
  QList<File> files;  // in git's order
  // Whether the project has a remote to push to; unknown from an older host agent.
  std::optional<bool> remote;

  static GitStatus fromJson(const Json& v);
};
size_t qHash(const GitStatus::File& f, size_t seed = 0);

// The outcome of a commit or push. No equality.
struct GitDone {
  QString summary;  // the last lines of git's output

  static GitDone fromJson(const Json& v);
};

}  // namespace vl::app
