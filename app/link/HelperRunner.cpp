#include "link/HelperRunner.h"

#include "store/Json.h"

namespace vl::app {

QString helperCommandLine(const QString& arguments) { return QString::fromLatin1(kHelperProgramPrefix) + arguments; }

int32_t helperTimeLimit(bool hasStdin, std::optional<int32_t> given) {
  if (given) return *given;
  return hasStdin ? kHelperStdinTimeoutMs : kHelperDefaultTimeoutMs;
}

namespace helper_detail {

QByteArray replyLine(const ExecResult& result) {
  // The last non-empty piece between line feeds, found from the end: a long output is not
  // split as a whole.
  const QString& out = result.stdoutText;
  qsizetype end = out.size();
  while (end > 0 && out.at(end - 1) == QLatin1Char('\n')) --end;
  if (end == 0) {
    if (!result.stderrText.isEmpty()) throw HelperError::failed(result.stderrText);
    throw HelperError::failed(QStringLiteral("The host helper gave no answer."));
  }
  const qsizetype start = out.lastIndexOf(QLatin1Char('\n'), end - 1) + 1;
  return QStringView(out).mid(start, end - start).toUtf8();
}

void rejectFailure(const QByteArray& line) {
  bool ok = true;
  std::optional<QString> error;
  try {
    const Json value = parseJson(std::string_view(line.constData(), static_cast<size_t>(line.size())));
    const JsonFields fields(value, "HelperFailure");
    ok = fields.boolean("ok");
    error = fields.optText("error");
  } catch (const DecodeError&) {
    return;  // not the failure object: the record's reader decides
  }
  if (ok) return;
  throw HelperError::failed(error.value_or(QStringLiteral("The host helper reported a problem.")));
}

HelperError linkGone() { return HelperError::failed(QStringLiteral("The connection to this host was closed.")); }

}  // namespace helper_detail

}  // namespace vl::app
