// The page protocol session that the README shows, run through the real host program.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/child_process.h"

namespace {

struct Exchange {
  std::string input;
  std::vector<nlohmann::ordered_json> expected;
};

Exchange ReadReadmeExample() {
  std::ifstream readme(AGENTDESK_SOURCE_DIR "/README.md");
  Exchange exchange;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "<!-- protocol-example -->") inside = true;
    if (line == "<!-- end protocol-example -->") break;
    if (!inside) continue;
    if (line.starts_with("-> ")) exchange.input += line.substr(3) + "\n";
    if (line.starts_with("<- "))
      exchange.expected.push_back(nlohmann::ordered_json::parse(line.substr(3)));
  }
  return exchange;
}

TEST(ReadmeSession, RunsAsDocumented) {
  Exchange exchange = ReadReadmeExample();
  ASSERT_FALSE(exchange.expected.empty());
  testsupport::ChildResult child =
      testsupport::RunChild({std::getenv("AGENTDESK_HOST"), "script"}, exchange.input);
  ASSERT_TRUE(child.finished) << child.output;
  EXPECT_EQ(child.exitCode, 0);
  std::istringstream lines(child.output);
  std::vector<nlohmann::ordered_json> replies;
  for (std::string line; std::getline(lines, line);)
    replies.push_back(nlohmann::ordered_json::parse(line));
  // Ordered objects: the order of keys is part of what the README shows.
  EXPECT_EQ(replies, exchange.expected);
}

}  // namespace
