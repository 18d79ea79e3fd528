// The page protocol in-process: requests, failures, events and sites of a session.
#include "script_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "boundary/apartments/page_thread.h"
#include "boundary/controls/control.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
using json = nlohmann::ordered_json;

// Runs a session on its own page thread while the test body stays on another thread. The session's
// output callback appends parsed lines to `lines_` under `mutex_`, and tests read them back as
// copies. Requests enter through `page_.Run`, and the fixture relies on it returning only after
// the work is done.
class ScriptSessionTest : public ::testing::Test {
 protected:
  // The callback captures `this` before `mutex_` and `lines_` are constructed, so the session must
  // not emit a line from its constructor.
  ScriptSessionTest()
      : store_(RegistryStore::DefaultPath()), session_(store_, [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(json::parse(line));
        }) {}
  ~ScriptSessionTest() override {
    // Objects are let go on the page thread where they were created, and in the destructor body:
    // by then `mutex_` and `lines_` still exist for any line the release emits, whereas they are
    // destroyed before `session_`.
    page_.Run([this] { session_.ReleaseAll(); });
  }

  // Sends one request on the page thread and answers the reply to it.
  json Send(const json& request) {
    // Lines that were there before the request are skipped, so an earlier reply cannot be taken
    // for this one.
    size_t before = Lines().size();
    page_.Run([&] { session_.HandleLine(request.dump()); });
    std::vector<json> lines = Lines();
    // Events may be recorded before the reply; only a line with an "id" counts. With no reply the
    // result is null, and looking up "ok" in it gives null again, so the caller's comparison
    // fails.
    for (size_t i = before; i < lines.size(); ++i)
      if (lines[i].contains("id")) return lines[i];
    return nullptr;
  }

  // Answers a copy, so callers can walk it without the lock while the page thread goes on
  // appending.
  std::vector<json> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::vector<json> Events() {
    std::vector<json> events;
    for (const json& line : Lines())
      if (line.contains("event")) events.push_back(line);
    return events;
  }

  RegistryStore store_;
  // Declared before `session_`, so the page thread outlives the session on destruction.
  PageThread page_;
  agentdesk::ScriptSession session_;
  std::mutex mutex_;
  std::vector<json> lines_;
};

TEST_F(ScriptSessionTest, BadRequestsAreAnsweredWithCodesAndMessages) {
  struct Case {
    std::string line;
    HRESULT code;
  };
  // Takes number 1, which the rows below address; object 99 is one that was never created.
  json created = Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}});
  ASSERT_EQ(created["ok"]["object"], 1);
  // Neighbouring rows keep similar failures apart: `bOpenLog` without a value is a bad request,
  // but with "x" it is a type mismatch; "Nope" is an unknown name, while `SetPBXproperty` fails as
  // a member not found.
  for (const Case& c :
       {Case{"not json", E_INVALIDARG}, Case{"[1,2]", E_INVALIDARG},
        Case{R"({"id":2,"op":"fly"})", E_INVALIDARG},
        Case{R"({"id":3,"op":"get","object":99,"name":"sCPID"})", E_INVALIDARG},
        Case{R"({"id":4,"op":"get","object":1})", E_INVALIDARG},
        Case{R"({"id":5,"op":"call","object":1,"name":"Nope"})", DISP_E_UNKNOWNNAME},
        Case{R"({"id":6,"op":"call","object":1,"name":"ActionHold","args":[1]})",
             DISP_E_BADPARAMCOUNT},
        Case{R"({"id":7,"op":"put","object":1,"name":"bOpenLog"})", E_INVALIDARG},
        Case{R"({"id":8,"op":"put","object":1,"name":"bOpenLog","value":"x"})",
             DISP_E_TYPEMISMATCH},
        Case{R"({"id":9,"op":"call","object":1,"name":"SetPBXproperty","args":[1]})",
             DISP_E_MEMBERNOTFOUND},
        Case{R"({"id":10,"op":"call","object":1,"name":"ActionConfDialUser","args":[{"a":1}]})",
             DISP_E_TYPEMISMATCH}}) {
    // Goes past `Send`, which takes a json value: "not json" could not be expressed as one.
    // Counting lines also shows that a bad request gets exactly one line in answer.
    size_t before = Lines().size();
    page_.Run([&] { session_.HandleLine(c.line); });
    std::vector<json> lines = Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.line;
    const json& reply = lines.back();
    ASSERT_TRUE(reply.contains("error")) << c.line << " -> " << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
    EXPECT_FALSE(reply["error"]["message"].get<std::string>().empty()) << c.line;
  }
  // The session and the object go on.
  EXPECT_EQ(Send({{"id", 11}, {"op", "get"}, {"object", 1}, {"name", "sCPID"}})["ok"], "1");
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Builds nesting as text: open `{"a":`, inner `1`, close `}` and depth 2 give `{"a":{"a":1}}`. The
// depth leaves out whatever the caller wraps around it.
std::string Nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  return Repeated(open, depth) + inner + Repeated(close, depth);
}

TEST_F(ScriptSessionTest, DeepLongAndStructuredInputIsRefusedAndTheSessionGoesOn) {
  struct Case {
    std::string name;
    std::string line;
    // Null where the request is refused as a whole (nesting, number of values, size) or its id is
    // a list or an object; otherwise the request's own id comes back, as in rows 6, 8, 9 and 12.
    json id;  // of the reply
    HRESULT code;
    std::string says;         // in the message
    std::string neverSays{};  // in the message
  };
  constexpr int kDeep = 100000;
  const std::string call = R"("op":"call","object":1,"name":"ActionConfDialUser")";
  // The lines are kept as text because dumping a json value 100000 levels deep would recurse that
  // far in the test itself. "many values" holds 5001 numbers, the first 0 and 5000 more; in
  // "over-long message" the argument alone is 16 MiB, so the text around it takes the line past
  // that size.
  const std::vector<Case> cases = {
      {"deep id", R"({"id":)" + Nested("[", "", "]", kDeep) + R"(,"op":"get"})", nullptr,
       E_INVALIDARG, "nests"},
      {"list id", R"({"id":[7],"op":"get","object":1,"name":"sCPID"})", nullptr, E_INVALIDARG,
       "\"id\""},
      {"object id", R"({"id":{"n":7},"op":"get","object":1,"name":"sCPID"})", nullptr, E_INVALIDARG,
       "\"id\""},
      {"deep args", R"({"id":4,)" + call + R"(,"args":)" + Nested("[", "", "]", kDeep) + "}",
       nullptr, E_INVALIDARG, "nests"},
      {"deep value",
       R"({"id":5,"op":"put","object":1,"name":"bOpenLog","value":)" +
           Nested(R"({"a":)", "1", "}", kDeep) + "}",
       nullptr, E_INVALIDARG, "nests"},
      // The request is the first level: args 63 deep is the limit of 64, one more is past it.
      {"args at the limit", R"({"id":6,)" + call + R"(,"args":)" + Nested("[", "", "]", 63) + "}",
       6, DISP_E_TYPEMISMATCH, "array"},
      {"args past the limit", R"({"id":7,)" + call + R"(,"args":)" + Nested("[", "", "]", 64) + "}",
       nullptr, E_INVALIDARG, "nests"},
      {"list argument", R"({"id":8,)" + call + R"(,"args":[[1,2,3]]})", 8, DISP_E_TYPEMISMATCH,
       "array", "1,2,3"},
      {"object value", R"({"id":9,"op":"put","object":1,"name":"bOpenLog","value":{"a":[1,2]}})", 9,
       DISP_E_TYPEMISMATCH, "object", "[1,2]"},
      {"many values", R"({"id":10,)" + call + R"(,"args":[0)" + Repeated(",0", 5000) + "]}",
       nullptr, E_INVALIDARG, "values"},
      {"over-long message",
       R"({"id":11,)" + call + R"(,"args":[")" + std::string(16 << 20, 'x') + R"("]})", nullptr,
       E_INVALIDARG, "at most"},
      {"long unknown op", R"({"id":12,"op":")" + std::string(100000, 'o') + R"("})", 12,
       E_INVALIDARG, "unknown op"},
  };
  ASSERT_EQ(Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})["ok"]["object"],
            1);
  for (const Case& c : cases) {
    size_t before = Lines().size();
    page_.Run([&] { session_.HandleLine(c.line); });
    std::vector<json> lines = Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    const json& reply = lines.back();
    ASSERT_TRUE(reply.contains("error")) << c.name;
    EXPECT_EQ(reply["id"], c.id) << c.name;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
    std::string message = reply["error"]["message"];
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    // Rows that leave `neverSays` out must skip this: searching for an empty text succeeds at
    // position 0, which would fail the expectation. Where it is set, it is a piece of the
    // argument's content that must not leak into the message.
    if (!c.neverSays.empty()) {
      EXPECT_EQ(message.find(c.neverSays), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_LT(message.size(), 2048u) << c.name;  // never the request echoed whole
  }
  EXPECT_EQ(Send({{"id", 13}, {"op", "get"}, {"object", 1}, {"name", "sCPID"}})["ok"], "1");
}

TEST_F(ScriptSessionTest, AFailedCreateTakesNoNumberAndLeavesNoObject) {
  // The module's own count of live objects is the witness here: `canUnloadNow` answers S_OK only
  // when nothing of the module is held, which reveals an object that the session made and then
  // lost track of.
  ModuleEntryPoints corvane = testsupport::LoadBuiltModule("corvane");
  ASSERT_TRUE(corvane.canUnloadNow);
  ASSERT_EQ(Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})["ok"]["object"],
            1);
  // One create and release first proves that the count returns to zero, so a later answer other
  // than S_OK points to the failed create.
  ASSERT_EQ(Send({{"id", 2}, {"op", "release"}, {"object", 1}})["ok"], true);
  ASSERT_EQ(corvane.canUnloadNow(), S_OK);
  // The first four rows name a good class with a bad "embed", the case where an object could be
  // made before the request is refused. The others fail on the class itself.
  const std::vector<json> creates = {
      json::parse(R"({"class":"CORVANE.CorvaneCtrl.1","embed":"yes"})"),
      json::parse(R"({"class":"CORVANE.CorvaneCtrl.1","embed":1})"),
      json::parse(R"({"class":"CORVANE.CorvaneCtrl.1","embed":null})"),
      json::parse(R"({"class":"CORVANE.CorvaneCtrl.1","embed":{"object":1}})"),
      json::parse(R"({"class":7})"),
      json::parse(R"({"class":["CORVANE.CorvaneCtrl.1"]})"),
      json::parse(R"({"embed":true})"),
      json::parse(R"({"class":"No.Such.Class"})"),
      json::parse(R"({"class":"{00000000-0000-0000-0000-000000000000}"})"),
  };
  // Copied by value because the list is const and each request still needs its id and op.
  for (json request : creates) {
    request["id"] = 3;
    request["op"] = "create";
    json reply = Send(request);
    EXPECT_TRUE(reply.contains("error")) << request.dump() << " -> " << reply.dump();
    // Number 2 is the next to be given out, so a failed create that kept an object would show up
    // under it.
    IDispatch* left = nullptr;
    page_.Run([&] { left = session_.Object(2); });
    EXPECT_EQ(left, nullptr) << request.dump();
    EXPECT_EQ(corvane.canUnloadNow(), S_OK) << request.dump();
  }
  // The nine failures used up no number: the next object is 2, not 11. The released number 1 is
  // not handed out again either.
  EXPECT_EQ(Send({{"id", 4}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}})["ok"]["object"],
            2);
}

TEST_F(ScriptSessionTest, ListsMembersWithTheirTypesAndEvents) {
  Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl"}});
  json members = Send({{"id", 2}, {"op", "members"}, {"object", 1}})["ok"];
  EXPECT_EQ(members["class"], "Corvane");
  EXPECT_EQ(members["interface"], "_DCorvane");
  EXPECT_EQ(members["events"]["interface"], "_DCorvaneEvents");
  EXPECT_EQ(members["events"]["members"].size(), 5u);
  json setVar;
  // Starts as true, so the last expectation also fails if `SetBackGround` is not listed at all;
  // `setVar` starts as null for the same reason.
  bool setBackGroundServed = true;
  for (const json& member : members["members"]) {
    if (member["name"] == "SetVar") setVar = member;
    if (member["name"] == "SetBackGround") setBackGroundServed = member["served"];
  }
  EXPECT_EQ(setVar["id"], 12);
  EXPECT_EQ(setVar["result"], "VARIANT_BOOL");
  // Ordered json compares keys in sequence, so "name" has to come before "type", and the
  // parameters must be in call order.
  EXPECT_EQ(setVar["params"], json::parse(R"([{"name":"VarName","type":"BSTR"},
                                              {"name":"VarValue","type":"BSTR"}])"));
  EXPECT_FALSE(setBackGroundServed);
}

TEST_F(ScriptSessionTest, EventsOfAdvisedObjectsArriveAsLines) {
  Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}});
  EXPECT_EQ(Send({{"id", 2}, {"op", "advise"}, {"object", 1}})["ok"], true);
  // The second advise succeeds too, but must not add a second subscription: the exact event list
  // below would then hold duplicates.
  EXPECT_EQ(Send({{"id", 3}, {"op", "advise"}, {"object", 1}})["ok"], true);  // not twice
  HWND window = 0;
  ComPtr<IApartment> apartment;
  // Window and apartment are fetched on the page thread, since `CurrentApartment` depends on the
  // calling thread. The apartment pointer is then used from other threads to post.
  page_.Run([&] {
    QueryAs<IOleWindow>(session_.Object(1))->GetWindow(&window);
    apartment = CurrentApartment();
  });
  ASSERT_NE(window, 0u);
  // The pointer travels inside the message, so the buffer has to outlive the posting thread; the
  // test does not free it.
  char* text = static_cast<char*>(std::calloc(1, 256));
  std::strcpy(text, "\xB5\xC7\xC2\xBC");  // GBK for 登录
  // Posts from a foreign thread; the join ensures that both messages are queued before the
  // draining below starts.
  std::thread([&] {
    apartment->PostMessage(window, WM_USER + 101, 0, 0);
    apartment->PostMessage(window, WM_USER + 104, reinterpret_cast<WPARAM>(text), 0);
  }).join();
  page_.Run([] {});
  std::promise<void> drained;
  // This task is queued behind the two messages, so once it has run the events are expected to be
  // recorded. Without the wait, `Events` could be read too early.
  page_.Apartment()->PostTask([&] { drained.set_value(); });
  drained.get_future().wait();
  // Exactly these two, in posting order: the GBK bytes arrive as UTF-8 text and the zero LPARAM as
  // null.
  EXPECT_EQ(Events(),
            (std::vector<json>{
                json::parse(R"({"event":"OnLogon","object":1,"args":[]})"),
                json::parse(R"({"event":"OnReceiveEvent","object":1,"args":["登录",null]})"),
            }));
  EXPECT_EQ(Send({{"id", 4}, {"op", "unadvise"}, {"object", 1}})["ok"], true);
  std::thread([&] { apartment->PostMessage(window, WM_USER + 102, 0, 0); }).join();
  // A round trip to the page thread after the post, so that an event still being delivered would
  // have a chance to appear before the count is checked.
  Send({{"id", 5}, {"op", "get"}, {"object", 1}, {"name", "bLogon"}});
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(ScriptSessionTest, ObjectsAsArgumentsAndScriptObjectsWithoutASite) {
  json bare =
      Send({{"id", 1}, {"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}, {"embed", false}});
  ASSERT_EQ(bare["ok"]["object"], 1);
  // Starts at a nonzero value, so the 0 expected below must have been written by `GetWindow`.
  HWND window = 1;
  page_.Run([&] { QueryAs<IOleWindow>(session_.Object(1))->GetWindow(&window); });
  EXPECT_EQ(window, 0u);  // never activated, so no window for the bridge
  // An object passed where text is expected is a type mismatch, not a crash.
  json reply = Send(json::parse(
      R"({"id":2,"op":"call","object":1,"name":"ActionConfDialUser","args":[{"object":1}]})"));
  EXPECT_EQ(reply["error"]["code"], DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Send({{"id", 3}, {"op", "release"}, {"object", 1}})["ok"], true);
  // A released number is refused with the same code as one that never existed.
  EXPECT_EQ(Send({{"id", 4}, {"op", "release"}, {"object", 1}})["error"]["code"], E_INVALIDARG);
}

}  // namespace
