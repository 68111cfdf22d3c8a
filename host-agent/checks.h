// Security and server-care checks: one `Check` per finding. "audit" and
// "health status" print them; "health fix" uses the permission table, the
// baseline acknowledgement and the old-agent restart below.
//
// No check fails its command: a source that cannot be read or a program that
// is missing or runs too long gives the status "unknown" or no check at all.
// Nothing here runs sudo.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace vlhost {

// ---- the finding ---------------------------------------------------------------
struct Check {
  std::string id;      // stable lower-case snake case
  std::string title;
  std::string status;  // "ok", "warn" or "unknown"
  std::string detail;
  bool operator==(const Check&) const = default;
};
// {"id","title","status","detail"} in that order (a record, not a map).
Json toJson(const Check& c);
Json toJson(const std::vector<Check>& cs);

// First `max` entries, then "and %d more" for the rest.
std::vector<std::string> cutList(const std::vector<std::string>& items, size_t max);
std::string joinList(const std::vector<std::string>& items, const std::string& sep);

// ---- small helpers shared by the check files -----------------------------------
// Whitespace-separated fields (blank, tab, CR, LF, VT, FF).
std::vector<std::string> fieldsOf(std::string_view line);
// Runs a program directly (no shell), stdin and stderr on the null device, and
// returns its standard output; nullopt when it cannot start, exits non-zero, dies
// by a signal or runs past the limit (it is then killed).
std::optional<std::string> runStdout(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit);

// ---- SSH server settings and the audit -------------------------------------------
// The first value of an sshd keyword, lower-cased; "" when unset or unreadable.
// Drop-ins (sshd_config.d/*.conf, name order) come before the main file; within a
// file, everything from its first Match line on is ignored; Include is not followed.
std::string sshdSetting(const std::string& keyword);
// Whether the main settings file and every drop-in could be read: an unset keyword then
// has OpenSSH's built-in default.
bool sshdSettingsReadable();

// {"checks":[...],"ok":true}; never fails. "health status" takes its "checks".
Json audit();
std::vector<Check> auditChecks();

// ---- permissions -------------------------------------------------------------------
struct PermEntry {
  std::string id;
  std::string title;
  std::function<std::string()> path;  // worked out from the home folder on each use
  mode_t wanted;                      // the most the path may allow
  bool folder;
};
const std::vector<PermEntry>& permTable();
const PermEntry* permLookup(const std::string& id);  // nullptr: not a permission id
Check modeCheck(const std::string& id, const std::string& title, const std::string& path, mode_t wanted);
// Gives the entry's path its wanted mode. nullopt on success, else the failure
// text for die("fix", ...): "nothing to fix there" for a missing path or a
// symbolic link (also one swapped in after the look), or the system's text.
std::optional<std::string> fixPermission(const PermEntry& e);

// ---- exposure ------------------------------------------------------------------------
struct Listener {
  std::string port;     // as ss prints it after the last colon
  std::string process;  // first process name ss shows, or ""
};
// Listeners on every address, one per port, sorted by port number.
// Error: ss could not be run or failed.
std::vector<Listener> publicListeners(std::optional<std::string>* error);
std::string firewallOn();  // "on", "off" or "unknown"
std::vector<Check> firewallCheck();  // fw, then net_open
std::vector<Check> dockerChecks();   // none (no docker) or one "docker"
Check bruteForceCheck();

// ---- intrusion baseline ------------------------------------------------------------------
struct Baseline {
  std::vector<std::string> keys;
  std::vector<std::string> admins;
  std::vector<std::string> places;
};
struct SshKey {
  std::string fp;     // unpadded base64 of SHA-256 of the key blob
  std::string label;  // comment, or "no name"
};
struct Place {
  std::string ip;
  std::string who;
  std::string when;
};
std::string baselinePath();
// ok: the file was read and decoded without error; otherwise what could be decoded.
Baseline readBaseline(bool* ok);
// Whole, through writeFileAtomic (0600, folder 0700); errors ignored.
void writeBaseline(const Baseline& b);
std::vector<SshKey> currentKeys();
std::vector<std::string> currentAdmins();
std::vector<Place> recentPlaces();
std::vector<Check> intrusionChecks();  // new_keys, new_admins, new_places
// "ack_new_keys", "ack_new_admins" or "ack_new_places"; always rewrites the file.
// An undecodable file is kept as baseline.json.bad before it is replaced.
void acknowledge(const std::string& id);

// ---- services, disk, agent processes ---------------------------------------------------------
Check failedServices();
struct DiskStats {
  uint64_t blocks = 0;     // total
  uint64_t available = 0;  // available to unprivileged users
  uint64_t blockSize = 0;
  uint64_t freeBlocks = 0;  // free, the superuser's reserve included
};
Check diskCheckFrom(const std::optional<DiskStats>& st);  // nullopt: statfs failed
Check diskCheck();                                        // statfs of the home folder
struct StaleProcs {
  std::vector<pid_t> busy;
  std::vector<pid_t> idle;
};
StaleProcs staleClaude();
Check oldClaude();
int restartOldClaude();  // number of idle stale processes signalled

// ---- the server checks of "health status" ---------------------------------------------------------
// Called with the -fresh switch; the slow checks come from the caller
// (health passes its cached slow checks, tests a stub).
using SlowChecksFn = std::function<std::vector<Check>(bool fresh)>;
std::vector<Check> moreChecks(bool fresh, const SlowChecksFn& slowChecks);

}  // namespace vlhost
