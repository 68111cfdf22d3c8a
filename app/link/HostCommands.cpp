#include "link/HostCommands.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

#include "bridge/ShellSession.h"
#include "link/CancelFlag.h"
#include "link/HelperRunner.h"
#include "link/ReplyReading.h"
#include "link/SharedWait.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/Clock.h"
#include "store/Shell.h"

namespace vl::app {

QString deviceKeyLine(const LoadedDeviceKey& key) {
  return SSHConnection::authorizedKey(key.publicKey, QStringLiteral("velmora:") + deviceLabel(key.publicKey));
}

QString keyInstallCommand(const QString& keyLine) {
  const QString quoted = q(keyLine);
  return QStringLiteral("umask 077; mkdir -p ~/.ssh && touch ~/.ssh/authorized_keys && (grep -qxF ") + quoted +
         QStringLiteral(" ~/.ssh/authorized_keys || ( (test -s ~/.ssh/authorized_keys && tail -c 1 ~/.ssh/authorized_keys"
                        " | grep -qv '^$' && echo >> ~/.ssh/authorized_keys); echo ") +
         quoted + QStringLiteral(" >> ~/.ssh/authorized_keys))");
}

namespace {

// The replies that carry the server's device keys ("keys list", "keys add", "keys remove").
struct KeysReply {
  QList<EnrolledKey> keys;
  static KeysReply fromJson(const Json& v) {
    JsonFields f(v, "keys reply");
    return KeysReply{needRecords<EnrolledKey>(f, "keys")};
  }
};

// One download's bytes so far, shared by the stream's two handlers.
struct DownloadBox {
  QByteArray data;
  bool overLimit = false;
  // Known once the open has answered; the handlers may run before that.
  std::weak_ptr<ShellSession> stream;
  // Runs out when the stream has sent nothing for kDownloadSilenceMs; made anew at every
  // chunk, dropped at the end.
  std::unique_ptr<ClockWait> silence;
};

// The one-shot end of a download: resolved by the close handler or by the limit, whichever
// comes first; later calls do nothing.
struct DownloadEnd : SharedWait {
  QByteArray bytes;

  void resolve(QByteArray value) {
    if (done) return;
    bytes = std::move(value);
    finish();
  }
  void fail(std::exception_ptr failure) {
    if (done) return;
    error = std::move(failure);
    finish();
  }
};

// The connection once the install check has passed: the first steps of every command that
// sets its own limit or streams.
QCoro::Task<HostLink::Connection> readyConnection(HostLink& link) {
  QPointer<HostLink> self(&link);
  HostLink::Connection conn = co_await link.connection();
  if (!self) throw helper_detail::linkGone();
  co_await link.ensureHelper();
  co_return conn;
}

std::exception_ptr downloadFailure() {
  return std::make_exception_ptr(HelperError::failed(QString::fromLatin1(kDownloadFailed)));
}

// Gives a download up (too much, or silent too long): no bytes, the stream closed, the
// failure once. The stream's late end changes nothing.
void abandon(DownloadBox& box, DownloadEnd& end) {
  if (end.done) return;
  box.overLimit = true;
  box.data = QByteArray();
  box.silence.reset();
  if (auto stream = box.stream.lock()) stream->close();
  end.fail(downloadFailure());
}

// A streamed download's state, shared by the stream's two handlers, the silence wait and the
// cancel hook, all on the GUI thread.
struct StreamBox {
  HostLink::DownloadSink sink;
  int64_t bytes = 0;
  bool stopped = false;
  std::weak_ptr<ShellSession> stream;
  std::unique_ptr<ClockWait> silence;
};

// Ends a streamed download early with `why`, the stream closed; its late end changes nothing.
void stopStream(StreamBox& box, SharedWait& end, std::exception_ptr why) {
  if (end.done) return;
  box.stopped = true;
  box.silence.reset();
  if (auto stream = box.stream.lock()) stream->close();
  end.error = std::move(why);
  end.finish();
}

}  // namespace

QCoro::Task<QList<GitHubRepo>> HostLink::githubRepos() {
  const QString arguments = QStringLiteral("project list");
  const Connection conn = co_await readyConnection(*this);
  const GitHubRepos reply = co_await runHelper<GitHubRepos>(conn, arguments, std::nullopt, kGitHubReposTimeoutMs);
  co_return reply.repos;
}

// The project commands that answer with the new folder, each with its own limit.
namespace {
QCoro::Task<ProjectMade> makeProject(HostLink& link, QString arguments, int32_t timeoutMs) {
  const HostLink::Connection conn = co_await readyConnection(link);
  co_return co_await HostLink::runHelper<ProjectMade>(conn, arguments, std::nullopt, timeoutMs);
}
}  // namespace

QCoro::Task<ProjectMade> HostLink::cloneRepo(QString repo) {
  return makeProject(*this, QStringLiteral("project clone -repo ") + q(repo), kCloneTimeoutMs);
}

QCoro::Task<ProjectMade> HostLink::cloneURL(QString url) {
  return makeProject(*this, QStringLiteral("project clone -url ") + q(url), kCloneTimeoutMs);
}

QCoro::Task<ProjectMade> HostLink::newProject(QString name, QString github) {
  // The word goes into the line unquoted: anything but the three would be shell syntax.
  const bool known = std::any_of(std::begin(kGitHubChoices), std::end(kGitHubChoices),
                                 [&](const char* word) { return github == QLatin1String(word); });
  if (!known) throw HelperError::failed(QString::fromLatin1(kBadGitHubChoice));
  co_return co_await makeProject(
      *this, QStringLiteral("project new -name ") + q(name) + QStringLiteral(" -github ") + github,
      kNewProjectTimeoutMs);
}

QCoro::Task<QStringList> HostLink::projectFiles(QString dir, QString query) {
  struct Reply {
    QStringList files;
    static Reply fromJson(const Json& v) {
      JsonFields f(v, "project files");
      return Reply{f.texts("files")};
    }
  };
  const QString arguments = QStringLiteral("project files -dir ") + q(dir) + QStringLiteral(" -q ") + q(query);
  const Reply reply = co_await helper<Reply>(arguments);
  co_return reply.files;
}

QCoro::Task<QList<ChatInfo>> HostLink::searchChats(QString query) {
  struct Match {
    QString id;
    QString dir;
    QString title;
    std::optional<QString> name;
    QString snippet;
    int64_t updated = 0;
    static Match fromJson(const Json& v) {
      JsonFields f(v, "chat match");
      return Match{f.text("id"), f.text("dir"), f.text("title"), f.optText("name"), f.text("snippet"),
                   f.integer("updated")};
    }
  };
  struct Reply {
    QList<Match> matches;
    static Reply fromJson(const Json& v) {
      JsonFields f(v, "chat search");
      return Reply{needRecords<Match>(f, "matches")};
    }
  };
  const QString arguments = QStringLiteral("chats search -q ") + q(query);
  const Connection conn = co_await readyConnection(*this);
  const Reply reply = co_await runHelper<Reply>(conn, arguments, std::nullopt, kSearchChatsTimeoutMs);
  QList<ChatInfo> chats;
  chats.reserve(reply.matches.size());
  for (const Match& m : reply.matches) {
    ChatInfo c;
    c.id = m.id;
    c.dir = m.dir;
    c.title = m.title;
    c.name = m.name;
    c.last = m.snippet;
    c.updated = m.updated;
    chats.push_back(std::move(c));
  }
  co_return chats;
}

QCoro::Task<void> HostLink::renameChat(QString id, QString title) {
  // "ok" must be there; a refusal comes as the failure object instead.
  struct Done {
    bool ok = false;
    static Done fromJson(const Json& v) { return Done{JsonFields(v, "chat rename").boolean("ok")}; }
  };
  co_await helper<Done>(QStringLiteral("chats rename -id ") + q(id) + QStringLiteral(" -title ") + q(title));
}

QCoro::Task<QString> HostLink::commit(QString dir, QString message, int32_t timeoutMs) {
  const GitDone done = co_await helper<GitDone>(
      QStringLiteral("git commit -dir ") + q(dir) + QStringLiteral(" -msg ") + q(message), std::nullopt, timeoutMs);
  co_return done.summary;
}

QCoro::Task<std::pair<QString, bool>> HostLink::diff(QString dir, QString path, std::optional<QString> from) {
  struct Reply {
    QString diff;
    bool truncated = false;
    static Reply fromJson(const Json& v) {
      JsonFields f(v, "git diff");
      return Reply{f.text("diff"), f.boolean("truncated")};
    }
  };
  QString arguments = QStringLiteral("git diff -dir ") + q(dir) + QStringLiteral(" -path ") + q(path);
  if (from) arguments += QStringLiteral(" -from ") + q(*from);
  const Reply reply = co_await helper<Reply>(arguments);
  co_return std::make_pair(reply.diff, reply.truncated);
}

QCoro::Task<QList<EnrolledKey>> HostLink::listKeys() {
  const KeysReply reply = co_await helper<KeysReply>(QStringLiteral("keys list"));
  co_return reply.keys;
}

QCoro::Task<QList<EnrolledKey>> HostLink::removeDevice(QString device) {
  const KeysReply reply = co_await helper<KeysReply>(QStringLiteral("keys remove -device ") + q(device));
  co_return reply.keys;
}

QCoro::Task<QList<EnrolledKey>> HostLink::addThisDevice() {
  // Made before the connection is asked for: a key that cannot load sends nothing.
  const QString line = deviceKeyLine(loadDeviceKey(true));
  const KeysReply reply = co_await helper<KeysReply>(QStringLiteral("keys add"), line.toUtf8() + '\n');
  co_return reply.keys;
}

QCoro::Task<QList<EnrolledKey>> HostLink::addKey(QString line) {
  // trimmed() takes every Unicode blank and line break off both ends.
  const KeysReply reply = co_await helper<KeysReply>(QStringLiteral("keys add"), line.trimmed().toUtf8() + '\n');
  co_return reply.keys;
}

QCoro::Task<void> HostLink::upload(QByteArray data, QString path, bool replace) {
  struct Reply {
    int64_t size = 0;
    static Reply fromJson(const Json& v) { return Reply{JsonFields(v, "upload").integer("size")}; }
  };
  const int64_t sent = data.size();
  QString arguments = QStringLiteral("fs put -path ") + q(path);
  if (!replace) arguments += QStringLiteral(" -new");
  const Reply reply = co_await helper<Reply>(arguments, std::move(data));
  if (reply.size != sent) throw HelperError::failed(QString::fromLatin1(kUploadIncomplete));
}

QCoro::Task<QByteArray> HostLink::download(QString path) {
  const QString line = helperCommandLine(QStringLiteral("fs cat -path ") + q(path));
  // The clock outlives the link, so the waits may stand after the link has gone.
  Clock* clock = &clock_;
  const Connection conn = co_await readyConnection(*this);

  auto box = std::make_shared<DownloadBox>();
  // Room for the largest download at once: growing by reallocation would hold the old and the
  // new copy together each time. Only the pages written become resident.
  box->data.reserve(kDownloadLimitBytes);
  auto end = std::make_shared<DownloadEnd>();
  // Both handlers and the silence wait run on the GUI thread, so the box needs no lock.
  // (Re)starts the silence wait; it holds the two only weakly, since the box holds it.
  auto watch = [clock, weakBox = std::weak_ptr<DownloadBox>(box), weakEnd = std::weak_ptr<DownloadEnd>(end)] {
    auto b = weakBox.lock();
    auto e = weakEnd.lock();
    if (!b || !e || e->done) return;
    b->silence = clock->after(std::chrono::milliseconds(kDownloadSilenceMs), [weakBox, weakEnd] {
      auto b2 = weakBox.lock();
      auto e2 = weakEnd.lock();
      if (b2 && e2) abandon(*b2, *e2);
    });
  };
  auto onData = [box, end, watch](const QByteArray& chunk) {
    if (box->overLimit || end->done) return;
    if (box->data.size() + chunk.size() > kDownloadLimitBytes) return abandon(*box, *end);
    box->data.append(chunk);
    watch();
  };
  auto onClosed = [box, end](int64_t code, const QString&) {
    box->silence.reset();
    if (code == 0 && !box->overLimit && !end->done) {
      box->data.squeeze();
      end->resolve(std::exchange(box->data, QByteArray()));
    } else {
      box->data = QByteArray();
      end->fail(downloadFailure());
    }
  };
  // A failed open brings no handler call: its failure is the download's.
  {
    // Only the core holds the stream from here on: the download never writes to it and
    // closes it only past the limit or after the silence.
    const ShellSession::Ptr stream = co_await conn->openStream(line, std::move(onData), std::move(onClosed));
    box->stream = stream;
    if (box->overLimit) {
      stream->close();
    } else if (!end->done && !box->silence) {
      watch();
    }
  }
  co_await DownloadEnd::Wait{*end};
  box->silence.reset();
  if (end->error) std::rethrow_exception(end->error);
  co_return std::move(end->bytes);
}

QCoro::Task<int64_t> HostLink::streamDownload(QString path, DownloadSink sink, std::shared_ptr<CancelFlag> cancel) {
  const QString line = helperCommandLine(QStringLiteral("fs cat -path ") + q(path));
  Clock* clock = &clock_;
  const Connection conn = co_await readyConnection(*this);
  if (cancel && cancel->cancelled()) throw DownloadCancelled();

  auto box = std::make_shared<StreamBox>();
  box->sink = std::move(sink);
  auto end = std::make_shared<SharedWait>();
  auto watch = [clock, weakBox = std::weak_ptr<StreamBox>(box), weakEnd = std::weak_ptr<SharedWait>(end)] {
    auto b = weakBox.lock();
    auto e = weakEnd.lock();
    if (!b || !e || e->done) return;
    b->silence = clock->after(std::chrono::milliseconds(kDownloadSilenceMs), [weakBox, weakEnd] {
      auto b2 = weakBox.lock();
      auto e2 = weakEnd.lock();
      if (b2 && e2) stopStream(*b2, *e2, downloadFailure());
    });
  };
  auto onData = [box, end, watch](const QByteArray& chunk) {
    if (box->stopped || end->done) return;
    try {
      box->sink(chunk);
    } catch (...) {
      return stopStream(*box, *end, std::current_exception());
    }
    box->bytes += chunk.size();
    watch();
  };
  auto onClosed = [box, end](int64_t code, const QString&) {
    box->silence.reset();
    if (end->done) return;
    if (code != 0 || box->stopped) end->error = downloadFailure();
    end->finish();
  };
  QMetaObject::Connection hook;
  if (cancel) {
    hook = QObject::connect(cancel.get(), &CancelFlag::cancelledNow, cancel.get(),
                            [weakBox = std::weak_ptr<StreamBox>(box), weakEnd = std::weak_ptr<SharedWait>(end)] {
                              auto b = weakBox.lock();
                              auto e = weakEnd.lock();
                              if (b && e) stopStream(*b, *e, std::make_exception_ptr(DownloadCancelled()));
                            });
  }
  struct Unhook {
    QMetaObject::Connection c;
    ~Unhook() { QObject::disconnect(c); }
  } unhook{hook};
  {
    const ShellSession::Ptr stream = co_await conn->openStream(line, std::move(onData), std::move(onClosed));
    box->stream = stream;
    if (box->stopped) {
      stream->close();
    } else if (!end->done && !box->silence) {
      watch();
    }
  }
  co_await SharedWait::Wait{*end};
  box->silence.reset();
  if (end->error) std::rethrow_exception(end->error);
  co_return box->bytes;
}

}  // namespace vl::app
