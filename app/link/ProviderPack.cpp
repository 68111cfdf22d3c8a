#include "link/ProviderPack.h"

#include "link/RecordHash.h"

namespace vl::app {

const QList<ProviderPack>& ProviderPack::all() {
  static const QList<ProviderPack> packs = {
      {QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("Anthropic"),
       QString::fromLatin1(kClaudeCodeInstall), QStringLiteral("claude setup-token"),
       QStringLiteral("Follow the link, approve, then copy the token it prints and choose Paste token."),
       QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), true},
      {QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("OpenAI"),
       QString::fromLatin1(kCodexInstall), QStringLiteral("codex login --device-auth"), QStringLiteral("Open the link on any device and enter the code shown."),
       QStringLiteral("OPENAI_API_KEY"), std::nullopt, false},
  };
  return packs;
}

size_t qHash(const ProviderPack& p, size_t seed) {
  return HashFeed(seed)
      .add(p.id)
      .add(p.name)
      .add(p.vendor)
      .add(p.install)
      .add(p.loginCommand)
      .add(p.loginHint)
      .add(p.apiKeyName)
      .add(p.tokenName)
      .add(p.simpleView)
      .value();
}

}  // namespace vl::app
