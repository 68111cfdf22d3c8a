#include "store/OwnerCheck.h"

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/CoreQueue.h"
#include "store/StoreLog.h"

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

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes.clear();
}

// One PAM transaction. The worker thread runs PAM; the GUI thread hands in the password or
// cancels. Shared, so a check that ended on a cancel leaves the worker a live state.
class Transaction {
 public:
  ~Transaction() {
    wipe(password_);
    if (pamh_) pam_end(pamh_, PAM_ABORT);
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

}  // namespace

OwnerCheck::OwnerCheck(QString service) : service_(std::move(service)) {}

void OwnerCheck::setPrompt(OwnerPrompt* prompt) {
  std::lock_guard lock(mu_);
  prompt_ = prompt;
}

OwnerPrompt* OwnerCheck::prompt() const {
  std::lock_guard lock(mu_);
  return prompt_;
}

QCoro::Task<bool> OwnerCheck::confirmOwner(QString reason) {
  OwnerPrompt* const asker = prompt();
  if (!asker) co_return false;

  auto tx = std::make_shared<Transaction>();
  auto start = [tx, service = service_.toStdString()] {
    const std::string user = currentUser();
    return !user.empty() && tx->start(service, user);
  };
  if (!co_await offMain(start)) co_return false;

  // The modules run while the prompt is up; they wait in the conversation for the password.
  auto run = [tx] { return tx->authenticate(); };
  QCoro::Task<bool> verdict = offMain(run);

  std::optional<QByteArray> password;
  try {
    password = co_await asker->askPassword(reason);
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "the owner prompt failed:" << e.what();
  }
  if (!password) {
    // A module that blocks keeps its worker; the answer does not wait for it.
    tx->cancel();
    co_return false;
  }
  tx->give(*password);
  co_return co_await std::move(verdict);
}

OwnerCheck& ownerCheck() {
  static OwnerCheck* const check = new OwnerCheck();  // never released: checks may outlive main
  return *check;
}

}  // namespace vl::app
