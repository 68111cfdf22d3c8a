// The link's commands for projects, chats, git, device keys and files (declared on
// HostLink): their fixed texts and limits, and the pieces they share with the connect flow.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace vl::app {

struct LoadedDeviceKey;

// The words "project new" takes after " -github "; it goes into the line bare.
inline constexpr const char* kGitHubChoices[] = {"none", "private", "public"};
inline constexpr const char* kBadGitHubChoice = "github must be none, private or public";

inline constexpr int32_t kGitHubReposTimeoutMs = 60000;
inline constexpr int32_t kCloneTimeoutMs = 960000;
inline constexpr int32_t kNewProjectTimeoutMs = 180000;
inline constexpr int32_t kSearchChatsTimeoutMs = 20000;

inline constexpr const char* kUploadIncomplete = "The upload arrived incomplete.";
// The host agent's answer to an upload that would replace a file ("fs put" with "-new").
inline constexpr const char* kUploadWouldReplace = "a file of that name is already there";
inline constexpr const char* kDownloadFailed = "Could not download this file.";
// The most a download held whole in memory takes: "fs cat" sends a file of any size (a
// streamed download writes it to disk as it comes), and a device such as /dev/zero would
// stream on without end, so the download stops once more than this has arrived.
inline constexpr int64_t kDownloadLimitBytes = 64 * 1024 * 1024;
// A download whose stream sends nothing for this long is closed and fails: a stuck stream
// would otherwise wait forever with nothing on screen.
inline constexpr int32_t kDownloadSilenceMs = 60000;

// A streamed download that its caller stopped.
class DownloadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the download was cancelled"; }
};

// This device's line for authorized_keys: "ecdsa-sha2-nistp256 <key> velmora:<label>".
// Throws what making the line throws.
QString deviceKeyLine(const LoadedDeviceKey& key);

// The shell line that lets a key line into the remote user's authorized_keys: makes
// ~/.ssh (0700) and the file (0600) when missing and appends the line only when no line
// of the file equals it, after a line feed when the file's last byte is not one, so the
// line never glues onto the last one. Exits 0 once the line is there.
QString keyInstallCommand(const QString& keyLine);

}  // namespace vl::app
