// What a settings writer that was killed leaves beside the settings file, and the clearing of
// it before this process writes the file for the first time.
//
// QSettings writes under a lock file ("<file>.lock", QLockFile: the pid, the program and the
// host in it, held under flock while its writer lives) through a new file that has the name
// "<file>." and six letters for the moment before its rename. A writer killed right after
// making the lock leaves it empty: with no pid to check, QSettings waits until it is 30 s old
// before it takes it over. A writer killed between the two steps of its save leaves the new
// file under its temporary name, and nothing ever removes it.
#pragma once

#include <QString>

#include <chrono>

namespace vl::app {

// An empty lock that nobody holds and that is at least this old is a dead writer's: a live
// one holds it from the system call after the one that made it.
inline constexpr std::chrono::milliseconds kEmptySettingsLockAge{1000};

// Takes over the lock of `file` when its writer is gone (an empty one nobody holds, waiting
// at most kEmptySettingsLockAge for it to be that old; one with a pid as QLockFile judges it)
// and removes the temporaries that writer left: files "<file>." and six ASCII letters that
// are regular files of ours with one link, given their name since that lock was taken. A
// lock that a live writer holds is left to it, with its files. For the start of the app,
// before anything writes the settings.
void clearDeadSettingsWriter(const QString& file);

}  // namespace vl::app
