// What a chat page asked of its agent session, read back from the fake core: the attach
// streams it opened and the records it handed to "agent send", each as one short text.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "FakeCore.h"

namespace windowtest {

// A scripted host agent answer: `out` as the command's standard output.
inline std::string agentReply(const std::string& out) {
  return nlohmann::json{{"ok", true}, {"stdout", out + "\n"}, {"stderr", ""}, {"exitCode", 0}}.dump();
}

// Answers "agent start" (an idle agent), "agent send" and "agent apply" as the host agent
// does, and hands every other command to `rest`.
inline fakecore::Reply answerAgentInput(const fakecore::ExecCall& c,
                                        const std::function<fakecore::Reply(const fakecore::ExecCall&)>& rest) {
  if (c.command.find(" agent start ") != std::string::npos)
    return agentReply(R"({"ok":true,"state":{"status":"idle"}})");
  if (c.command.find(" agent send ") != std::string::npos || c.command.find(" agent apply ") != std::string::npos)
    return agentReply(R"({"ok":true})");
  return rest ? rest(c) : fakecore::Reply(agentReply(R"({"ok":true})"));
}

// One text per record handed to "agent send" since exec call `from`, in order: "send <text>"
// for a user message, "decide <request> allow|deny" for a permission's answer, "interrupt";
// any other record as its JSON text.
inline QStringList agentSends(size_t from = 0) {
  QStringList out;
  const auto calls = fakecore::execCalls();
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].command.find(" agent send ") == std::string::npos) continue;
    size_t start = 0;
    const std::string& data = calls[i].stdinData;
    while (start < data.size()) {
      size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      const nlohmann::json r = nlohmann::json::parse(data.substr(start, end - start), nullptr, false);
      start = end + 1;
      const std::string type = r.is_object() ? r.value("type", "") : "";
      if (type == "user" && r.at("message").at("content").is_string()) {
        out << QStringLiteral("send ") + QString::fromStdString(r["message"]["content"].get<std::string>());
      } else if (type == "control_response") {
        const nlohmann::json& response = r.at("response");
        out << QStringLiteral("decide %1 %2")
                   .arg(QString::fromStdString(response.value("request_id", "")),
                        QString::fromStdString(response.at("response").value("behavior", "")));
      } else if (type == "control_request" && r.at("request").value("subtype", "") == "interrupt") {
        out << QStringLiteral("interrupt");
      } else {
        out << QString::fromStdString(r.dump());
      }
    }
  }
  return out;
}

}  // namespace windowtest
