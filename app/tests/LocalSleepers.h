// Real local streams for tests of what closes sessions: each is a long sleep on This
// Computer that only ends when it is closed, with what its handlers saw.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SSHConnection.h"

namespace bridgetest {

struct LocalSleepers {
  // A new sleeping stream and what its handlers see.
  std::pair<vl::app::ShellSession::Ptr, Seen*> open() {
    auto seen = std::make_unique<Seen>();
    auto out = run(vl::app::SSHConnection::makeLocal()->openStream(QStringLiteral("exec sleep 600"), seen->onData(),
                                                                   seen->onClosed()));
    EXPECT_TRUE(out.value) << out.errorText();
    Seen* raw = seen.get();
    seens.push_back(std::move(seen));
    streams.emplace_back(*out.value, raw);
    return {*out.value, raw};
  }
  // Whatever a test left open ends here, before its handlers go.
  void closeAll() {
    for (const auto& s : streams) {
      s.first->close();
      EXPECT_TRUE(s.second->waitEnd());
    }
    streams.clear();
  }

  std::vector<std::unique_ptr<Seen>> seens;
  std::vector<std::pair<vl::app::ShellSession::Ptr, Seen*>> streams;
};

}  // namespace bridgetest
