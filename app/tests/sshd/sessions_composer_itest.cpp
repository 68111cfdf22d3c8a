// The composer end to end over the test sshd, the built vlhost and the fake coding agent:
// a file mention finds the project's real files once typing pauses, and a file attached
// through the importer goes out with the message, stored under the host agent's uploads.
#include <QFile>
#include <QUrl>

#include <string>
#include <vector>

#include "AgentSshdSupport.h"
#include "sessions/AgentChatView.h"
#include "sessions/Attachments.h"

using namespace agenttest;
using namespace std::chrono_literals;

namespace {

class ComposerOverSshd : public AgentsOverSshd {
 protected:
  void SetUp() override {
    interpret = true;
    AgentsOverSshd::SetUp();
  }
  // A chat view over a model on "chat1" that has not attached yet.
  AgentChatView& makeView() {
    attach();
    EXPECT_TRUE(offline()) << model->status().message().toStdString();
    view = std::make_unique<AgentChatView>(model.get(), &clock);
    return *view;
  }
  void TearDown() override {
    view.reset();
    AgentsOverSshd::TearDown();
  }
  std::string stdinText() const {
    std::string all;
    for (const auto& l : fake->stdinLines()) all += l + "\n";
    return all;
  }

  vltest::TempDir local{"vl-composer-files"};
  std::unique_ptr<AgentChatView> view;
};

TEST_F(ComposerOverSshd, AMentionFindsTheProjectsFilesAfterAPause) {
  for (const char* f : {"README.md", "src/reader.cpp", "src/main.cpp", "docs/read me.txt"}) {
    fs::create_directories(fs::path(repo + "/" + f).parent_path());
    vltest::writeFile(repo + "/" + f, "x\n", 0644);
  }
  ownHome();
  ASSERT_EQ(install(), "ok");
  AgentChatView& v = makeView();
  for (const QChar ch : QStringLiteral("see @rea")) {
    v.setDraft(v.draft() + ch);
    clock.advance(100ms);
  }
  EXPECT_TRUE(v.fileHits().isEmpty());
  clock.advance(150ms);
  ASSERT_TRUE(spinUntil([&] { return !v.fileHits().isEmpty(); }));
  EXPECT_TRUE(v.fileHits().contains(QStringLiteral("README.md"))) << v.fileHits().join(u',').toStdString();
  EXPECT_TRUE(v.fileHits().contains(QStringLiteral("src/reader.cpp"))) << v.fileHits().join(u',').toStdString();
  EXPECT_FALSE(v.fileHits().contains(QStringLiteral("src/main.cpp")));
  v.pickFile(QStringLiteral("src/reader.cpp"));
  EXPECT_EQ(v.draft(), QStringLiteral("see @src/reader.cpp "));
  EXPECT_TRUE(v.fileHits().isEmpty());
}

TEST_F(ComposerOverSshd, AnImportedFileGoesOutWithTheMessage) {
  script({R"({"init":true})", R"({"until":"user"})", R"({"out":{"type":"result","is_error":false,"result":"seen"}})",
          R"({"hold":true})"});
  const std::string file = local / "my notes's.txt";
  vltest::writeFile(file, "remember the milk\n", 0644);
  AgentChatView& v = makeView();
  v.pending()->importFiles({QUrl::fromLocalFile(QString::fromStdString(file))});
  ASSERT_TRUE(spinUntil([&] { return v.pending()->count() == 1 && v.pending()->loading() == 0; }));
  v.setDraft(QStringLiteral("read this"));
  v.send();
  EXPECT_TRUE(v.sending());
  ASSERT_TRUE(spinUntil([&] { return !v.sending(); }, 120000));
  EXPECT_EQ(v.draft(), QString());
  EXPECT_EQ(v.pending()->count(), 0);

  ASSERT_TRUE(spinUntil([&] { return model->saw("result"); })) << model->status().message().toStdString();
  const auto user = std::find_if(model->items().cbegin(), model->items().cend(),
                                 [](const ChatItem& i) { return std::holds_alternative<ChatItem::User>(i.kind); });
  ASSERT_NE(user, model->items().cend());
  const QString sent = std::get<ChatItem::User>(user->kind).text;
  const AttachmentSplit split = splitAttachments(sent);
  EXPECT_EQ(split.text, QStringLiteral("read this"));
  EXPECT_EQ(split.names, QStringList{QStringLiteral("my_notes_s.txt")});

  // the agent read the text, the marker and the stored path, and the copy is there
  const std::string in = stdinText();
  EXPECT_NE(in.find("read this\\n\\nAttached files (read them from these paths):\\n- " + home + "/.vlhost/uploads/"),
            std::string::npos)
      << in;
  const qsizetype at = sent.indexOf(QStringLiteral("\n- ")) + 3;
  const std::string stored = sent.mid(at).toStdString();
  EXPECT_EQ(stored.rfind(home + "/.vlhost/uploads/", 0), 0u) << stored;
  EXPECT_EQ(vltest::fileLines(stored), std::vector<std::string>{"remember the milk"});
}

}  // namespace
