/*
 * Reads and changes the browser window that shows one document, asking the browser afresh on each
 * call and keeping no window state between calls. The calls lock the weak services pointer, borrow
 * the connection through With, and let Look turn the document id into a page and then a window.
 * Results start as E_FAIL, so a detached service, a vanished document or a refused command fails
 * without further handling. Change and Restore poll until the window shows what was asked.
 */
#include "frame_window.h"

#include <thread>

namespace agentdesk::browser {
namespace {

using namespace boundary;
using nlohmann::json;
using std::chrono::milliseconds;

// With a 50 ms step the 3000 ms bound allows about 60 readings at most, and fewer in practice
// because each reading also asks the browser.
constexpr milliseconds kSettleBound{3000};
constexpr milliseconds kSettleStep{50};
constexpr int kSteadyReads = 3;

// A state name not listed here counts as Normal.
FrameState StateNamed(const std::string& name) {
  if (name == "maximized") return FrameState::Maximized;
  if (name == "minimized") return FrameState::Minimized;
  if (name == "fullscreen") return FrameState::FullScreen;
  return FrameState::Normal;
}

// A key that is absent or holds anything but an integer reads as 0, so 10.5 gives 0.
int32_t Number(const json& object, const char* key) {
  auto value = object.find(key);
  return value != object.end() && value->is_number_integer() ? value->get<int32_t>() : 0;
}

}  // namespace

std::optional<FrameWindow::Window> FrameWindow::Look(DevToolsClient& client,
                                                     const PageTargets& targets) {
  // The empty bound is zero: a document not known right now counts as gone, and polling callers
  // are not held up here.
  std::optional<DocumentPage> page = targets.WaitForDocument(documentId_, {});
  if (!page) return std::nullopt;
  DevToolsReply reply = client.Call("Browser.getWindowForTarget", {{"targetId", page->targetId}});
  if (!reply.ok) return std::nullopt;
  auto id = reply.result.find("windowId");
  auto bounds = reply.result.find("bounds");
  // The id and the bounds object are required; a missing state or coordinate only falls back to
  // its default below.
  if (id == reply.result.end() || !id->is_number_integer() || bounds == reply.result.end() ||
      !bounds->is_object())
    return std::nullopt;
  auto state = bounds->find("windowState");
  Window window;
  window.id = id->get<int64_t>();
  window.state = StateNamed(state != bounds->end() && state->is_string() ? state->get<std::string>()
                                                                         : "normal");
  window.bounds = {Number(*bounds, "left"), Number(*bounds, "top"), Number(*bounds, "width"),
                   Number(*bounds, "height")};
  window.pageSession = page->sessionId;
  return window;
}

// Each early return inside the lambda leaves the result at E_FAIL. The whole wait runs inside
// With, so a Detach meanwhile waits for it.
template <typename Shown>
HRESULT FrameWindow::Change(const json& bounds, Shown shown) {
  std::shared_ptr<BrowserServices> services = services_.lock();
  HRESULT result = E_FAIL;
  if (!services) return result;
  services->With([&](DevToolsClient& client, const PageTargets& targets) {
    std::optional<Window> window = Look(client, targets);
    if (!window) return;
    DevToolsReply asked =
        client.Call("Browser.setWindowBounds", {{"windowId", window->id}, {"bounds", bounds}});
    if (!asked.ok) return;
    // The time starts once the browser has accepted the request, so a slow reply does not use up
    // the settling time.
    auto deadline = std::chrono::steady_clock::now() + kSettleBound;
    // The window is read before the clock is checked, so even a late pass gets one more reading.
    // The short circuit keeps `shown` from seeing an empty window, and a window that has gone ends
    // the wait at once.
    while (!(window = Look(client, targets)) || !shown(*window)) {
      if (!window || std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kSettleStep);
    }
    result = S_OK;
  });
  return result;
}

std::optional<FrameWindow::Window> FrameWindow::Current() {
  std::optional<Window> window;
  if (std::shared_ptr<BrowserServices> services = services_.lock())
    services->With([&](DevToolsClient& client, const PageTargets& targets) {
      window = Look(client, targets);
    });
  return window;
}

// On failure the output is left untouched; GetBounds does the same.
HRESULT FrameWindow::GetState(FrameState* state) {
  std::optional<Window> window = Current();
  if (!window) return E_FAIL;
  *state = window->state;
  return S_OK;
}

HRESULT FrameWindow::GetBounds(FrameBounds* bounds) {
  std::optional<Window> window = Current();
  if (!window) return E_FAIL;
  *bounds = window->bounds;
  return S_OK;
}

// A window minimized from maximized comes back maximized, so the normal state is asked for again
// whenever the window settles in another. Its bounds follow the state a little later: they count
// once they read the same a few times in a row.
HRESULT FrameWindow::Restore() {
  std::shared_ptr<BrowserServices> services = services_.lock();
  HRESULT result = E_FAIL;
  if (!services) return result;
  services->With([&](DevToolsClient& client, const PageTargets& targets) {
    std::optional<Window> window = Look(client, targets);
    auto deadline = std::chrono::steady_clock::now() + kSettleBound;
    std::optional<FrameState> asked;  // the state the window was in when last asked
    int steady = 0;
    FrameBounds last;
    while (window && std::chrono::steady_clock::now() < deadline) {
      // Asks once per state rather than once per reading. Minimized from maximized: the first
      // reading asks and notes Minimized, further Minimized readings only wait, and a Maximized
      // reading differs from the note and asks again.
      if (window->state != FrameState::Normal && window->state != asked) {
        if (!client
                 .Call("Browser.setWindowBounds",
                       {{"windowId", window->id}, {"bounds", {{"windowState", "normal"}}}})
                 .ok)
          return;
        asked = window->state;
        steady = 0;
      } else if (window->state == FrameState::Normal) {
        // The first normal reading usually just sets `last`, so three matches mean four equal
        // readings, about 150 ms apart from first to last.
        steady = window->bounds == last ? steady + 1 : 0;
        last = window->bounds;
        // A window that was normal from the start was never asked to change, so its first reading
        // is enough.
        if (!asked || steady >= kSteadyReads) {
          result = S_OK;
          return;
        }
      }
      std::this_thread::sleep_for(kSettleStep);
      window = Look(client, targets);
    }
  });
  return result;
}

// A window is shown while it exists: showing leaves it in the state it is in.
HRESULT FrameWindow::Show() {
  // The state is read only to learn whether the window exists, and is then discarded.
  FrameState state;
  return GetState(&state);
}

// Only the size has to match. A window asked for at top 100 that lands at 128 still succeeds if
// its width and height are right; one held to another size fails when the bound passes.
HRESULT FrameWindow::SetBounds(const FrameBounds& bounds) {
  return Change({{"left", bounds.left},
                 {"top", bounds.top},
                 {"width", bounds.width},
                 {"height", bounds.height}},
                [&](const Window& window) {
                  return window.bounds.width == bounds.width &&
                         window.bounds.height == bounds.height;
                });
}

// A minimized window stays minimized: activating it would bring it back.
HRESULT FrameWindow::Raise() {
  std::shared_ptr<BrowserServices> services = services_.lock();
  HRESULT result = E_FAIL;
  if (services)
    services->With([&](DevToolsClient& client, const PageTargets& targets) {
      std::optional<Window> window = Look(client, targets);
      if (!window) return;
      // S_FALSE is still a success code, so callers that only test for failure do not take this
      // for an error.
      if (window->state == FrameState::Minimized) {
        result = S_FALSE;
        return;
      }
      result =
          client.Call("Page.bringToFront", json::object(), window->pageSession).ok ? S_OK : E_FAIL;
    });
  return result;
}

}  // namespace agentdesk::browser
