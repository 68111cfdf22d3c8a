// Whole-file writes that never leave a torn file, and the temporary files they use.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vlhost {

// Whole-file write through a temporary file beside it (see openTemp) and a rename;
// the temporary file is 0600 from its creation. On failure the old file stays,
// the temporary is removed and `err` (when given) holds the system's text.
// `durable`: fsync before the rename (files rewritten very often skip it).
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err = nullptr,
                     bool durable = true);

// ---- temporary files -----------------------------------------------------------------
// Every temporary file of a write is named "<target name>.vl-tmp.<pid>.<16 hex digits>"
// beside its target (a long target name is cut so the whole fits), so that a write killed
// half way leaves something the next write of the same target can recognise and remove.
std::string tempPathFor(const std::string& target);
// The pid of the writer when `name` is a temporary of the target named `targetName`
// (any target: nullopt), exactly in the form above; `gitLock` also accepts git's
// "<temporary>.lock" beside a private index.
std::optional<pid_t> tempWriterOf(std::string_view name, const std::optional<std::string>& targetName,
                                  bool gitLock = false, std::string_view infix = ".vl-tmp.");
// Removes the temporaries of `target` whose writer is gone (kill(pid, 0) gives ESRCH):
// regular files owned by us, never links; a live writer's temporary, or one whose pid an
// unrelated process now has, stays. Failures are ignored (the write reports its own).
void removeStaleTemps(const std::string& target, bool gitLocks = false);
// The same for every target in `dir`: for folders that are ours alone.
void removeStaleTempsIn(const std::string& dir);
// Earlier versions named the temporaries of a file "<target name><infix><pid>.<16 hex digits>"
// ("env.tmp.", "authorized_keys.vl-new."); those of gone writers are full copies of secrets
// and are removed by the same rules.
void removeStaleLegacyTemps(const std::string& target, std::string_view infix);
// Removes the target's stale temporaries, then creates a fresh one with `mode`
// (O_CREAT|O_EXCL|O_NOFOLLOW, so the mode holds before the first byte); its path in
// `tmpPath`. The descriptor, or -1 with errno set.
int openTemp(const std::string& target, mode_t mode, std::string& tmpPath);

}  // namespace vlhost
