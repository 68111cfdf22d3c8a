#include "store/LaunchOptions.h"

#include <QHashFunctions>
#include <QMap>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>

#include "store/Shell.h"

namespace vl::app {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QString trimBlank(QStringView s) { return trimSpacesAndTabs(s); }

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
  }
}

// Lines split at every newline character (CR LF is one break); empty lines dropped.
QStringList lines(const QString& text) {
  QStringList out;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isLineBreak(text[i])) continue;
    if (i > start) out.push_back(text.mid(start, i - start));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return out;
}

// ^[A-Za-z_][A-Za-z0-9_]{0,63}$
bool validName(const QString& name) {
  if (name.isEmpty() || name.size() > 64) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

qsizetype graphemeCount(const QString& s) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  qsizetype n = 0;
  while (f.toNextBoundary() != -1) ++n;
  return n;
}

bool isChar(QStringView g, char16_t c) { return g.size() == 1 && g[0] == c; }

QString flags(const LaunchOptions& o, bool withGuard) {
  QString out = QStringLiteral(" -mode ") + q(o.permission);
  if (withGuard && o.guardRisky == false) out += QStringLiteral(" -guard off");
  const QStringList args = o.claudeArgList();
  if (!args.isEmpty()) out += QStringLiteral(" -args ") + q(QString::fromStdString(writeJson(jsonTexts(args), true)));
  const auto pairs = o.envPairs();
  if (!pairs.isEmpty()) {
    // Members by name (the map's order), the last duplicate winning: the host agent compares
    // this text byte for byte with a running supervisor's.
    Json vars = Json::object();
    for (const auto& [name, value] : pairs) vars[name.toStdString()] = value.toStdString();
    out += QStringLiteral(" -env ") + q(QString::fromStdString(writeJson(vars, true)));
  }
  return out;
}

QString separator(LaunchPreset::Target t) {
  switch (t) {
    case LaunchPreset::Target::claude: return QStringLiteral(" ");
    case LaunchPreset::Target::terminal: return QStringLiteral("; ");
    case LaunchPreset::Target::env: return QStringLiteral("\n");
  }
  return QString();
}

QString tidy(const QString& text, LaunchPreset::Target t) {
  const QChar splitAt = t == LaunchPreset::Target::claude ? u' ' : t == LaunchPreset::Target::terminal ? u';' : u'\n';
  QStringList kept;
  for (const QString& piece : text.split(splitAt)) {
    QString p = trimBlank(piece);
    if (!p.isEmpty()) kept.push_back(p);
  }
  return kept.join(separator(t));
}

}  // namespace

// ---------------------------------------------------------------- LaunchOptions

namespace {

// The (name, value) of one line, or nothing when the line has no valid name.
std::optional<std::pair<QString, QString>> envPair(const QString& raw) {
  const QString line = trimBlank(raw);
  const qsizetype eq = line.indexOf(u'=');
  if (eq <= 0) return std::nullopt;
  QString name = trimBlank(QStringView(line).left(eq));
  if (!validName(name)) return std::nullopt;
  return std::pair{std::move(name), line.mid(eq + 1)};
}

}  // namespace

QList<std::pair<QString, QString>> LaunchOptions::envPairs() const {
  QList<std::pair<QString, QString>> out;
  for (const QString& raw : lines(env.value_or(QString())))
    if (auto pair = envPair(raw)) out.push_back(std::move(*pair));
  return out;
}

bool LaunchOptions::envLeavesLinesOut() const {
  for (const QString& raw : lines(env.value_or(QString())))
    if (!trimBlank(raw).isEmpty() && !envPair(raw)) return true;
  return false;
}

QStringList LaunchOptions::claudeArgList() const {
  QStringList out;
  QString word;
  bool quoted = false;
  char16_t open = 0;
  auto endWord = [&] {
    if (!word.isEmpty() || quoted) out.push_back(word);
    word.clear();
    quoted = false;
  };
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, claudeArgs);
  qsizetype start = 0;
  for (qsizetype next = f.toNextBoundary(); next != -1; next = f.toNextBoundary()) {
    const QStringView g = QStringView(claudeArgs).mid(start, next - start);
    start = next;
    if (open) {
      if (isChar(g, open))
        open = 0;
      else
        word += g;
    } else if (isChar(g, u'\'') || isChar(g, u'"')) {
      open = g[0].unicode();
      quoted = true;
    } else if (isChar(g, u' ') || isChar(g, u'\t') || isChar(g, u'\n')) {
      endWord();
    } else {
      word += g;
    }
  }
  endWord();
  return out;
}

namespace {

// The host agent's own limits on "-args" and "-env".
constexpr qsizetype kMaxExtraItems = 24;
constexpr qsizetype kMaxOptionBytes = 400;
constexpr qsizetype kMaxValueBytes = 600;

// Options the host agent sets itself for every agent it starts.
bool reservedOption(const QString& word) {
  static const QStringList reserved{
      QStringLiteral("-p"),       QStringLiteral("--print"),         QStringLiteral("--output-format"),
      QStringLiteral("--input-format"), QStringLiteral("--permission-prompt-tool"), QStringLiteral("--permission-mode"),
      QStringLiteral("--resume"), QStringLiteral("-r"),              QStringLiteral("--continue"),
      QStringLiteral("-c"),       QStringLiteral("--dangerously-skip-permissions"),
      QStringLiteral("--allow-dangerously-skip-permissions")};
  return reserved.contains(word);
}

// Names the host agent never lets an extra variable set, compared in upper case.
bool forbiddenName(const QString& name) {
  static const QStringList forbidden{
      QStringLiteral("LD_PRELOAD"), QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("LD_AUDIT"),
      QStringLiteral("BASH_ENV"),   QStringLiteral("ENV"),             QStringLiteral("PROMPT_COMMAND"),
      QStringLiteral("IFS"),        QStringLiteral("SHELLOPTS"),       QStringLiteral("BASHOPTS"),
      QStringLiteral("PS4"),        QStringLiteral("NODE_OPTIONS"),    QStringLiteral("PYTHONSTARTUP")};
  const QString upper = name.toUpper();
  return forbidden.contains(upper) || upper.startsWith(QStringLiteral("DYLD_"));
}

bool holdsBreakOrNul(const QString& s) {
  return s.contains(QChar(u'\0')) || s.contains(u'\n') || s.contains(u'\r');
}

}  // namespace

std::optional<QString> LaunchOptions::argsProblem() const {
  LaunchOptions trimmed = *this;
  trimmed.claudeArgs = claudeArgs.trimmed();
  const QStringList args = trimmed.claudeArgList();
  if (args.size() > kMaxExtraItems)
    return QStringLiteral("Claude takes at most 24 extra options here. Remove some, then save.");
  for (const QString& a : args) {
    if (a.isEmpty()) return QStringLiteral("One extra option is empty. Remove the empty quotes, then save.");
    if (a.toUtf8().size() > kMaxOptionBytes)
      return QStringLiteral("An extra option is longer than 400 bytes. Shorten it, then save.");
    if (holdsBreakOrNul(a))
      return QStringLiteral("An extra option holds a line break or a control character. Keep each option on one line, then save.");
    const QString head = a.section(u'=', 0, 0);
    if (reservedOption(head))
      return QStringLiteral("The app sets ") + head + QStringLiteral(" itself, so it cannot be added here. Remove it, then save.");
  }
  return std::nullopt;
}

std::optional<QString> LaunchOptions::envProblem() const {
  // As the host agent gets them: one value per name, the last line winning.
  QMap<QString, QString> vars;
  QStringList order;
  for (const auto& [name, value] : envPairs()) {
    if (!vars.contains(name)) order << name;
    vars.insert(name, value);
  }
  if (vars.size() > kMaxExtraItems) return QStringLiteral("At most 24 variables can be set here. Remove some, then save.");
  for (const QString& name : order)
    if (forbiddenName(name)) return name + QStringLiteral(" cannot be set here. Remove its line, then save.");
  for (const QString& name : order) {
    const QString& value = vars[name];
    if (holdsBreakOrNul(value))
      return QStringLiteral("The value of ") + name + QStringLiteral(" holds a control character. Remove it, then save.");
    if (value.toUtf8().size() > kMaxValueBytes)
      return QStringLiteral("The value of ") + name + QStringLiteral(" is longer than 600 bytes. Shorten it, then save.");
  }
  return std::nullopt;
}

QString LaunchOptions::helperFlags() const { return flags(*this, true); }

QString LaunchOptions::helperFlagsWithoutGuard() const { return flags(*this, false); }

QString LaunchOptions::claudeCommand() const {
  QStringList words{QStringLiteral("claude")};
  if (permission == u"acceptEdits" || permission == u"plan")
    words << QStringLiteral("--permission-mode") << permission;
  else if (permission == u"bypassPermissions")
    words << QStringLiteral("--dangerously-skip-permissions");
  for (const QString& a : claudeArgList()) words << q(a);
  return words.join(u' ');
}

QString LaunchOptions::exportLines() const {
  QString out;
  for (const auto& [name, value] : envPairs()) out += QStringLiteral("export ") + name + u'=' + q(value) + QStringLiteral("; ");
  return out;
}

Json LaunchOptions::toJson() const {
  Json o = Json::object();
  o["permission"] = jsonText(permission);
  o["claudeArgs"] = jsonText(claudeArgs);
  o["startCommand"] = jsonText(startCommand);
  o["homeFolder"] = jsonText(homeFolder);
  putOptional(o, "env", env, jsonText);
  putOptional(o, "guardRisky", guardRisky, [](bool b) { return Json(b); });
  return o;
}

LaunchOptions LaunchOptions::fromJson(const Json& v) {
  JsonFields f(v, "launch options");
  LaunchOptions o;
  o.permission = f.text("permission");
  o.claudeArgs = f.text("claudeArgs");
  o.startCommand = f.text("startCommand");
  o.homeFolder = f.text("homeFolder");
  o.env = f.optText("env");
  o.guardRisky = f.optBoolean("guardRisky");
  return o;
}

QString trimSpacesAndTabs(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.mid(b, e - b).toString();
}

size_t qHash(const LaunchOptions& o, size_t seed) {
  return qHashMulti(seed, o.permission, o.claudeArgs, o.startCommand, o.homeFolder, int(o.env.has_value()),
                    o.env.value_or(QString()), int(o.guardRisky.has_value()), int(o.guardRisky.value_or(false)));
}

// ---------------------------------------------------------------- LaunchPreset

LaunchPreset LaunchPreset::make(QString name, QString text, Target target) {
  LaunchPreset p;
  p.id = uuidText(QUuid::createUuid());
  p.name = std::move(name);
  p.text = std::move(text);
  p.target = target;
  return p;
}

bool LaunchPreset::isApplied(const QString& field, const QList<LaunchPreset>& saved) const {
  if (!field.contains(text)) return false;
  QString rest = field;
  const qsizetype length = graphemeCount(text);
  for (const LaunchPreset& x : saved) {
    if (x.target == target && x.id != id && x.text.contains(text) && graphemeCount(x.text) > length)
      rest.remove(x.text);
  }
  return rest.contains(text);
}

QString LaunchPreset::toggle(const QString& field, const QList<LaunchPreset>& saved) const {
  const bool applied = isApplied(field, saved);
  struct Out {
    qsizetype length;
    QString text;
  };
  std::vector<Out> taken;
  for (const LaunchPreset& x : saved) {
    if (x.target != target) continue;
    if (x.id == id || (group && x.group && *group == *x.group)) taken.push_back({graphemeCount(x.text), x.text});
  }
  std::stable_sort(taken.begin(), taken.end(), [](const Out& a, const Out& b) { return a.length > b.length; });
  // Taken out wherever they occur, also inside a longer preset's text.
  QString result = field;
  for (const Out& x : taken) result.remove(x.text);
  result = tidy(result, target);
  if (applied) return result;
  return result.isEmpty() ? text : result + separator(target) + text;
}

Json LaunchPreset::toJson() const {
  Json o = Json::object();
  o["id"] = jsonText(id);
  o["name"] = jsonText(name);
  o["text"] = jsonText(text);
  o["target"] = jsonText(targetName(target));
  putOptional(o, "group", group, jsonText);
  o["template"] = isTemplate;
  return o;
}

LaunchPreset LaunchPreset::fromJson(const Json& v) {
  JsonFields f(v, "launch preset");
  LaunchPreset p;
  p.id = f.text("id");
  p.name = f.text("name");
  p.text = f.text("text");
  const QString raw = f.text("target");
  const auto t = targetNamed(raw);
  if (!t) throw DecodeError("\"target\": unknown value " + raw.toStdString());
  p.target = *t;
  p.group = f.optText("group");
  p.isTemplate = f.boolean("template");
  return p;
}

QString LaunchPreset::targetName(Target t) {
  switch (t) {
    case Target::claude: return QStringLiteral("claude");
    case Target::terminal: return QStringLiteral("terminal");
    case Target::env: return QStringLiteral("env");
  }
  return QString();
}

std::optional<LaunchPreset::Target> LaunchPreset::targetNamed(const QString& raw) {
  for (Target t : allTargets())
    if (targetName(t) == raw) return t;
  return std::nullopt;
}

QList<LaunchPreset::Target> LaunchPreset::allTargets() { return {Target::claude, Target::terminal, Target::env}; }

size_t qHash(const LaunchPreset& p, size_t seed) {
  return qHashMulti(seed, p.id, p.name, p.text, static_cast<int>(p.target), int(p.group.has_value()),
                    p.group.value_or(QString()), int(p.isTemplate));
}

}  // namespace vl::app
