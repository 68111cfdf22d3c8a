// "--selftest-session host user folder": on a real server, the line a terminal page runs for
// a server that keeps its sessions must land in the folder inside the tmux session named
// after the target, and the shell must end once that tmux session is killed. It talks to the
// connection core directly; the host key is probed and pinned for this run only.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>

namespace vl::app::SelfTest {

inline constexpr const char* kSessionName = "vl-selftest-sess";
inline constexpr const char* kSessionTitle = "selftest";
// Typed into the shell in one write: where it landed, which tmux session it is in, then the
// end of that session (the pause lets the two answers out first).
inline constexpr const char* kSessionProbe =
    "echo SESS_$((40+2)) IN=$(pwd); tmux display-message -p 'NAME=#S'; sleep 1; tmux kill-session\n";
// Time for tmux and the shell to come up before the probe is typed.
inline constexpr std::chrono::milliseconds kSessionSettle{1500};
inline constexpr std::chrono::seconds kSessionCloseWait{12};
inline constexpr std::chrono::milliseconds kSessionClosePoll{50};

// Whether the shell's text shows the folder and the tmux session: "SESS_42 IN=" + folder,
// and "NAME=vl-selftest-sess".
bool sessionLanded(const QString& text, const QString& folder);

QCoro::Task<bool> session(QStringList arguments);

}  // namespace vl::app::SelfTest
