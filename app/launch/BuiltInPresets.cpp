#include "launch/BuiltInPresets.h"

namespace vl::app {

namespace {

LaunchPreset row(const char* id, const char* name, LaunchPreset::Target target, const char* group, bool isTemplate,
                 const char* text) {
  LaunchPreset p;
  p.id = QString::fromLatin1(id);
  p.name = QString::fromUtf8(name);
  p.text = QString::fromUtf8(text);
  p.target = target;
  if (group) p.group = QString::fromLatin1(group);
  p.isTemplate = isTemplate;
  return p;
}

}  // namespace

const QList<LaunchPreset>& builtInPresets() {
  using T = LaunchPreset::Target;
  static const QList<LaunchPreset> presets{
      row("m-fable", "Most capable model", T::claude, "model", false, "--model fable"),
      row("m-opus", "Opus", T::claude, "model", false, "--model opus"),
      row("m-sonnet", "Faster model", T::claude, "model", false, "--model sonnet"),
      row("e-high", "Think harder", T::claude, "effort", false, "--effort high"),
      row("e-low", "Quick answers", T::claude, "effort", false, "--effort low"),
      row("d-push", "Never push", T::claude, "deny", false, R"x(--disallowedTools "Bash(git push *)")x"),
      row("d-both", "Never push or delete", T::claude, "deny", false,
          R"x(--disallowedTools "Bash(git push *)" "Bash(rm *)")x"),
      row("t-rules", "Standing instructions", T::claude, nullptr, true,
          R"x(--append-system-prompt "Keep answers short")x"),
      row("t-dir", "Another folder", T::claude, nullptr, true, "--add-dir /full/path/to/folder"),
      row("s-status", "Show what changed", T::terminal, nullptr, false, "git status -sb"),
      row("s-pull", "Get the latest code", T::terminal, nullptr, false, "git pull --ff-only"),
      row("s-venv", "Python environment", T::terminal, nullptr, false,
          "[ -f .venv/bin/activate ] && . .venv/bin/activate"),
      row("s-claude", "Start Claude", T::terminal, "claude", false, "{claude}"),
      row("s-loop", "Keep Claude running", T::terminal, "claude", false,
          "while true; do {claude}; echo 'Claude exited. Restarting in 3 seconds. Press Ctrl-C for a shell.'; "
          "sleep 3 || break; done"),
      row("s-remote", "Claude with remote control", T::terminal, "claude", false, "{claude} --remote-control"),
      row("v-sandbox", "Sandbox flag", T::env, nullptr, false, "IS_SANDBOX=1"),
  };
  return presets;
}

}  // namespace vl::app
