// The printer and the window helper under `agentdesk script`, whose site is not a browser's: the
// printer answers as it would in a page and prints nothing, the window helper finds no frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/child_process.h"

namespace {

using json = nlohmann::ordered_json;

TEST(PageControlsSession, PrintAnswersAsInAPageAndTheWindowHelperFindsNoFrame) {
  const char* input =
      R"({"id":1,"op":"create","class":"Sendaro.WebPagePrinter.1"}
{"id":2,"op":"call","object":1,"name":"Print"}
{"id":3,"op":"put","object":1,"name":"TemplateUri","value":"file:///srv/record.html"}
{"id":4,"op":"call","object":1,"name":"Print"}
{"id":5,"op":"call","object":1,"name":"PrintDirectly"}
{"id":6,"op":"create","class":"Sendaro.WindowHelper"}
{"id":7,"op":"call","object":2,"name":"SetWindowState","args":["restore"]}
{"id":8,"op":"call","object":2,"name":"ResizeWindow","args":[800,0]}
{"id":9,"op":"create","class":"Sendaro.WindowHelper.1","embed":false}
{"id":10,"op":"call","object":3,"name":"SetWindowState","args":["max"]}
)";
  testsupport::ChildResult child =
      testsupport::RunChild({std::getenv("AGENTDESK_HOST"), "script"}, input);
  ASSERT_TRUE(child.finished) << child.output;
  EXPECT_EQ(child.exitCode, 0);
  std::istringstream lines(child.output);
  std::vector<json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  // Only replies: no dialog or other site message was asked for.
  std::vector<json> expected = {
      {{"id", 1}, {"ok", {{"object", 1}}}},
      {{"id", 2}, {"ok", 1}},
      {{"id", 3}, {"ok", nullptr}},
      {{"id", 4}, {"ok", 0}},
      {{"id", 5}, {"ok", 0}},
      {{"id", 6}, {"ok", {{"object", 2}}}},
      {{"id", 7}, {"ok", -1}},
      {{"id", 8}, {"ok", -1}},
      {{"id", 9}, {"ok", {{"object", 3}}}},
      {{"id", 10}, {"ok", -1}},
  };
  EXPECT_EQ(replies, expected);
}

}  // namespace
