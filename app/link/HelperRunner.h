// The one runner of every host agent request: HostLink::runHelper on a connection the
// caller holds, and HostLink::helper on a link's own connection after the install check.
// Include this header (not only HostLink.h) to call them.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/CoreQueue.h"
#include "bridge/Records.h"
#include "link/HelperError.h"
#include "link/HostLink.h"
#include "link/ReplyReading.h"

namespace vl::app {

// The program's full path, quoted for the remote shell, and one blank.
inline constexpr const char* kHelperProgramPrefix = "\"$HOME/.local/bin/vlhost\" ";
// The time limits of helper() when the caller gives none.
inline constexpr int32_t kHelperDefaultTimeoutMs = 45000;
inline constexpr int32_t kHelperStdinTimeoutMs = 300000;

// The remote command line: the program path followed directly by the argument text.
QString helperCommandLine(const QString& arguments);
// helper()'s limit: the one given; else the longer one when stdin is there (even empty).
int32_t helperTimeLimit(bool hasStdin, std::optional<int32_t> given);

namespace helper_detail {
// The reply line's UTF-8 bytes: the last piece of stdout between line feeds that is not
// empty, untrimmed. Throws HelperError::failed when there is none: with stderr as it came,
// or a fixed text when that is empty too.
QByteArray replyLine(const ExecResult& result);
// Throws HelperError::failed when the line reads as the host agent's failure object
// ("ok" false); a line that does not read as one is left for the record's reader.
void rejectFailure(const QByteArray& line);
// The failure of a call whose link went away while it waited.
HelperError linkGone();
}  // namespace helper_detail

// One command's result read as T: the failure object first, then the record. The
// record's decoding error goes out unchanged.
template <typename T>
T readHelperReply(const ExecResult& result) {
  const QByteArray line = helper_detail::replyLine(result);
  helper_detail::rejectFailure(line);
  return decodeReply<T>(std::string_view(line.constData(), static_cast<size_t>(line.size())));
}

template <typename T>
QCoro::Task<T> HostLink::runHelper(Connection connection, QString arguments, std::optional<QByteArray> stdinData,
                                   int32_t timeoutMs) {
  const QString line = helperCommandLine(arguments);
  const ExecResult result = co_await connection->exec(line, stdinData, timeoutMs);
  // A reply may be long; it is split and read away from the GUI thread.
  auto read = [result]() -> T { return readHelperReply<T>(result); };
  co_return co_await offMain(std::move(read));
}

template <typename T>
QCoro::Task<T> HostLink::helper(QString arguments, std::optional<QByteArray> stdinData,
                                std::optional<int32_t> timeoutMs) {
  QPointer<HostLink> self(this);
  const Connection conn = co_await connection();
  if (!self) throw helper_detail::linkGone();
  co_await ensureHelper();
  if (!self) throw helper_detail::linkGone();
  const int32_t limit = helperTimeLimit(stdinData.has_value(), timeoutMs);
  co_return co_await runHelper<T>(conn, arguments, stdinData, limit);
}

}  // namespace vl::app
