// The demo: a page's script drives the agent control over the page protocol while a second thread
// stands in for the listener and posts the bridge's messages to the control's window.
#include "demo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "boundary/control.h"
#include "boundary/page_thread.h"
#include "script_session.h"

namespace agentdesk {
namespace {

using namespace boundary;

constexpr UINT WM_AGENT_LOGON = WM_USER + 101;
constexpr UINT WM_AGENT_LOGOUT = WM_USER + 102;
constexpr UINT WM_AGENT_RECEIVE = WM_USER + 104;
constexpr UINT WM_AGENT_RESCHANGED = WM_USER + 105;
constexpr size_t kTextBlockSize = 256;

// A text block as the bridge takes it: 256 bytes from malloc, freed by the receiver.
WPARAM TextBlock(const char* text) {
  char* block = static_cast<char*>(std::calloc(1, kTextBlockSize));
  if (block) std::strncpy(block, text, kTextBlockSize - 1);
  return reinterpret_cast<WPARAM>(block);
}

class Demo {
 public:
  explicit Demo(const std::string& registryPath)
      : store_(registryPath), session_(store_, [this](const std::string& line) { Show(line); }) {}

  int Run() {
    std::cout << "agentdesk demo: the agent control, created through the registry ("
              << store_.Path() << ")\n\n";
    Request(R"({"id":1,"op":"create","class":"CORVANE.CorvaneCtrl.1"})");
    Request(R"({"id":2,"op":"members","object":1})");
    Request(R"({"id":3,"op":"advise","object":1})");
    Request(R"({"id":4,"op":"get","object":1,"name":"sCPID"})");
    Request(R"({"id":5,"op":"get","object":1,"name":"AgentResStatus"})");
    Request(R"({"id":6,"op":"put","object":1,"name":"bOpenLog","value":true})");
    Request(R"({"id":7,"op":"get","object":1,"name":"bOpenLog"})");
    Request(R"({"id":8,"op":"put","object":1,"name":"sCPID","value":"9"})");
    Request(R"({"id":9,"op":"call","object":1,"name":"SetBackGround","args":["x.bmp"]})");
    Request(R"({"id":10,"op":"call","object":1,"name":"ActionConfExit"})");

    HWND window = 0;
    ComPtr<IApartment> apartment;
    page_.Run([&] {
      ComPtr<IOleWindow> ole = QueryAs<IOleWindow>(session_.Object(1));
      if (ole) ole->GetWindow(&window);
      apartment = CurrentApartment();
    });
    if (!window || !apartment) {
      std::cout << "the control has no window: cannot show the bridge\n";
      return 1;
    }

    std::cout << "\n[listener thread] posting the bridge's messages to window " << window << "\n";
    std::thread listener([&] {
      struct Post {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
      };
      Post posts[] = {
          {"WM_AGENT_LOGON", WM_AGENT_LOGON, 0, 0},
          {"WM_AGENT_RECEIVE \"Logon\"", WM_AGENT_RECEIVE, TextBlock("Logon"), 0},
          {"WM_AGENT_RECEIVE event \"AgentStatus,Idle\"", WM_AGENT_RECEIVE, 0,
           static_cast<LPARAM>(TextBlock("AgentStatus,Idle"))},
          {"WM_AGENT_RESCHANGED 1", WM_AGENT_RESCHANGED, 0, 1},
          {"WM_AGENT_RESCHANGED -1", WM_AGENT_RESCHANGED, 0, -1},
          {"WM_AGENT_LOGOUT", WM_AGENT_LOGOUT, 0, 0},
      };
      for (const Post& post : posts) {
        Note(std::string("[listener thread] post ") + post.what);
        if (!apartment->PostMessage(window, post.message, post.wParam, post.lParam)) {
          std::free(reinterpret_cast<void*>(post.wParam));
          std::free(reinterpret_cast<void*>(post.lParam));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    listener.join();
    // Every posted message is handled before this request, which is queued behind them.
    Request(R"({"id":11,"op":"get","object":1,"name":"bLogon"})");
    Request(R"({"id":12,"op":"release","object":1})");
    page_.Run([] {});
    std::cout << "\n" << events_ << " events arrived on the page thread; the demo is over.\n";
    return events_ == 6 ? 0 : 1;
  }

 private:
  void Request(const std::string& line) {
    Note("-> " + line);
    std::promise<void> done;
    page_.Apartment()->PostTask([&] {
      session_.HandleLine(line);
      done.set_value();
    });
    done.get_future().wait();
  }

  void Show(const std::string& line) {
    if (line.starts_with("{\"event\"")) ++events_;
    constexpr size_t kShown = 240;
    Note("<- " + (line.size() > kShown ? line.substr(0, kShown) + " ..." : line));
  }

  void Note(const std::string& text) {
    std::lock_guard lock(outputMutex_);
    std::cout << text << std::endl;
  }

  RegistryStore store_;
  PageThread page_;
  ScriptSession session_;
  std::mutex outputMutex_;
  std::atomic<int> events_{0};
};

}  // namespace

int RunDemo(const std::string& registryPath) {
  Demo demo(registryPath);
  return demo.Run();
}

}  // namespace agentdesk
