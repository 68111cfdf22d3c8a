#include "store/OwnerCheck.h"

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <condition_variable>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/ChildProcess.h"
#include "bridge/CoreQueue.h"
#include "bridge/MainQueue.h"
#include "bridge/Wipe.h"
#include "store/Clock.h"
#include "store/StoreLog.h"
#include "vlproc/search.h"

namespace vl::app {

namespace {

// The current user's login name, or empty when the account has no entry.
std::string currentUser() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

// `passwd -S` for `user` (no privilege needed for one's own account): false only when it
// reports the password locked or empty.
bool accountUsable(const std::string& user) {
  const std::string program = vl::proc::findExecutable("passwd");
  if (program.empty()) return true;
  ChildSpec spec;
  spec.path = program;
  spec.argv = {program, "-S", user};
  // Only what finding and reading it needs: nothing of ours (a preloaded library included)
  // reaches the program.
  const char* path = getenv("PATH");
  spec.env = std::vector<std::string>{"PATH=" + std::string(path ? path : ""), "LC_ALL=C"};
  spec.err = ChildSpec::Stream::nullDevice;
  BoundedRun run;
  try {
    ChildProcess child = ChildProcess::launch(spec);
    run = runBounded(child, QByteArray(), OwnerCheck::kProbeLimit);
  } catch (const LaunchError& e) {
    // a probe that cannot say leaves the decision to PAM
    qCInfo(lcStore) << "the account probe could not run:" << e.what();
    return true;
  }
  if (run.timedOut) {
    qCInfo(lcStore) << "the account probe took too long";
    return true;
  }
  const bool usable = passwordStatusUsable(run.out);
  if (!usable) qCInfo(lcStore) << "the owner check is unavailable: the account has no usable password";
  return usable;
}

// One PAM transaction. The worker thread runs PAM; the GUI thread hands in the password or
// cancels. Shared, so a check that ended on a cancel leaves the worker a live state.
class Transaction {
 public:
  ~Transaction() {
    wipe(password_);
    if (pamh_) pam_end(pamh_, PAM_ABORT);
  }

  // On a worker thread: PAM started for the current user, whose account has a password.
  bool open(const std::string& service) {
    const std::string user = currentUser();
    return !user.empty() && start(service, user) && accountUsable(user);
  }

  // On a worker thread.
  bool start(const std::string& service, const std::string& user) {
    conv_.conv = &Transaction::converse;
    conv_.appdata_ptr = this;
    const int rc = pam_start(service.c_str(), user.c_str(), &conv_, &pamh_);
    if (rc != PAM_SUCCESS) {
      qCWarning(lcStore) << "the owner check could not start PAM:" << rc;
      if (pamh_) pam_end(pamh_, rc);
      pamh_ = nullptr;
      return false;
    }
    return true;
  }

  // On a worker thread; may block for as long as the modules do.
  bool authenticate() {
    int rc = pam_authenticate(pamh_, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh_, PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(pamh_, rc);
    pamh_ = nullptr;
    {
      std::lock_guard lock(mu_);
      wipe(password_);
    }
    if (rc != PAM_SUCCESS) qCInfo(lcStore) << "the owner check failed:" << rc;
    return rc == PAM_SUCCESS;
  }

  // On the GUI thread. Takes the password and wipes the caller's copy.
  void give(QByteArray& password) {
    {
      std::lock_guard lock(mu_);
      if (answer_ == Answer::waiting) {
        password_ = password;
        password_.detach();
        answer_ = Answer::given;
      }
    }
    wipe(password);
    cv_.notify_all();
  }

  void cancel() {
    {
      std::lock_guard lock(mu_);
      if (answer_ == Answer::waiting) answer_ = Answer::cancelled;
    }
    cv_.notify_all();
  }

 private:
  enum class Answer { waiting, given, cancelled };

  static void freeReplies(pam_response* replies, int n) {
    for (int i = 0; i < n; ++i) {
      if (char* r = replies[i].resp) {
        OPENSSL_cleanse(r, std::strlen(r));
        std::free(r);
      }
    }
    std::free(replies);
  }

  // Called by the modules on the worker thread. Only the hidden prompt gets an answer: the
  // user name is already set, and the modules' own texts are not shown.
  static int converse(int n, const pam_message** msgs, pam_response** out, void* data) {
    auto* self = static_cast<Transaction*>(data);
    if (n <= 0 || !out) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
      switch (msgs[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
          std::unique_lock lock(self->mu_);
          self->cv_.wait(lock, [self] { return self->answer_ != Answer::waiting; });
          if (self->answer_ != Answer::given || self->password_.isEmpty()) {
            freeReplies(replies, n);
            return PAM_CONV_ERR;
          }
          replies[i].resp = strndup(self->password_.constData(), static_cast<size_t>(self->password_.size()));
          if (!replies[i].resp) {
            freeReplies(replies, n);
            return PAM_BUF_ERR;
          }
          break;
        }
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG:
          break;
        default:
          freeReplies(replies, n);
          return PAM_CONV_ERR;
      }
    }
    *out = replies;
    return PAM_SUCCESS;
  }

  pam_conv conv_{};
  pam_handle_t* pamh_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  Answer answer_ = Answer::waiting;
  QByteArray password_;
};

// PAM's verdict or the time limit, whichever comes first. Decided and awaited on the GUI
// thread; a verdict after the check has ended is dropped here.
class Verdict {
 public:
  void decide(bool ok) {
    if (result_) return;
    result_ = ok;
    if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
  }

  auto operator co_await() {
    struct Awaiter {
      Verdict* v;
      bool await_ready() const noexcept { return v->result_.has_value(); }
      void await_suspend(std::coroutine_handle<> h) { v->waiter_ = h; }
      bool await_resume() const { return *v->result_; }
    };
    return Awaiter{this};
  }

 private:
  std::optional<bool> result_;
  std::coroutine_handle<> waiter_;
};

}  // namespace

bool passwordStatusUsable(const QByteArray& passwdOutput) {
  const QList<QByteArray> words = passwdOutput.left(passwdOutput.indexOf('\n')).simplified().split(' ');
  if (words.size() < 2) return true;
  return words[1] != "L" && words[1] != "NP";
}

OwnerCheck::OwnerCheck(QString service) : OwnerCheck(std::move(service), systemClock()) {}

OwnerCheck::OwnerCheck(QString service, Clock& clock) : service_(std::move(service)), clock_(clock) {}

void OwnerCheck::setPrompt(OwnerPrompt* prompt) {
  std::lock_guard lock(mu_);
  prompt_ = prompt;
}

OwnerPrompt* OwnerCheck::prompt() const {
  std::lock_guard lock(mu_);
  return prompt_;
}

QCoro::Task<bool> OwnerCheck::available() {
  auto probe = [service = service_.toStdString()] {
    Transaction tx;
    return tx.open(service);
  };
  co_return co_await offMain(probe);
}

QCoro::Task<OwnerCheck::Outcome> OwnerCheck::check(QString reason) {
  auto tx = std::make_shared<Transaction>();
  auto open = [tx, service = service_.toStdString()] { return tx->open(service); };
  if (!co_await offMain(open)) co_return Outcome::unavailable;

  OwnerPrompt* const asker = prompt();
  if (!asker) co_return Outcome::cancelled;

  // The modules run while the prompt is up; they wait in the conversation for the password.
  auto verdict = std::make_shared<Verdict>();
  coreQueue()->start([tx, verdict] {
    const bool ok = tx->authenticate();
    postToMain([verdict, ok] { verdict->decide(ok); });
  });

  std::optional<QByteArray> password;
  try {
    password = co_await asker->askPassword(reason);
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "the owner prompt failed:" << e.what();
  }
  if (!password) {
    // A module that blocks keeps its worker; the answer does not wait for it.
    tx->cancel();
    co_return Outcome::cancelled;
  }
  tx->give(*password);
  auto limit = clock_.after(kVerdictLimit, [verdict] {
    qCInfo(lcStore) << "the owner check took too long";
    verdict->decide(false);
  });
  co_return co_await *verdict ? Outcome::granted : Outcome::refused;
}

QCoro::Task<bool> OwnerCheck::confirmOwner(QString reason) {
  co_return co_await check(std::move(reason)) == Outcome::granted;
}

OwnerCheck& ownerCheck() {
  static OwnerCheck* const check = new OwnerCheck();  // never released: checks may outlive main
  return *check;
}

}  // namespace vl::app
