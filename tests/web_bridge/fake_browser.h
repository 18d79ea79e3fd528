#pragma once
// The hosting browser's embedded frame, which cannot exist here: pages that the test describes,
// each page's script run on a thread of its own (the renderer) while the control waits, and the
// page's calls on objects it holds made on the control's page thread, as the real frame makes
// them. A site that offers it, or nothing.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/controls/control.h"
#include "boundary/controls/embedded_browser.h"
#include "boundary/objects/object.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"

namespace webbridgetest {

using namespace boundary;

// What a page's script may do: call members of the objects it holds.
struct PageScope {
  IApartment* apartment;  // the control's page thread
  IDispatch* loader;      // what SetPageLoader handed the page; null before

  testsupport::Outcome Call(IDispatch* object, const std::string& name, uint16_t flags,
                            std::vector<Variant> args = {}) {
    testsupport::Outcome outcome;
    HRESULT hr = apartment->Call([&] { outcome = testsupport::Invoke(object, name, flags, args); });
    if (Failed(hr)) outcome.code = hr;
    return outcome;
  }
};

// What a URL loads.
struct InnerPage {
  // Window requests after the navigation that still see the previous document.
  int loadingTicks = 0;
  // The document's window request from which SetPageLoader exists; nullopt: only once the test
  // defines it.
  std::optional<int> definesLoaderAt = 1;
  // Calls of SetPageLoader that throw before one returns.
  int throwsFor = 0;
  // Navigate refuses this URL.
  bool refused = false;
  // The body of SetPageLoader, run in the page.
  std::function<void(PageScope&)> onLoader = nullptr;
};

using Pages = std::map<std::u16string, InnerPage>;

// A document's window: its one global the test reads is `location`.
class FakeWindow final : public ComObject<IDispatch> {
 public:
  explicit FakeWindow(std::u16string url) : url_(std::move(url)) {}
  HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) override {
    if (name != u"location") return DISP_E_UNKNOWNNAME;
    *id = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, uint16_t, std::span<const Variant>, Variant* result,
                 ExcepInfo*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (result) *result = Variant(url_);
    return S_OK;
  }
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }

 private:
  std::u16string url_;
};

struct Delivery {
  std::u16string url;  // the document that received the loader
  IUnknown* loader;    // its identity, for comparison only
  int atRequest;       // the window request of the tick that delivered it
};

struct Placement {
  int32_t left, top, width, height;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// What the browser saw, readable from the test's thread.
struct BrowserRecord {
  std::vector<std::u16string> navigations;
  int windowRequests = 0;
  int callsIntoPage = 0;  // every CallGlobal
  std::vector<Delivery> deliveries;
  std::vector<Placement> placements;
  bool released = false;
};

// Shared by the browser and the test; outlives the browser.
struct BrowserState {
  struct Document {
    std::u16string url;
    InnerPage page;
    ComPtr<FakeWindow> window;
    int requests = 0;
    bool definedByTest = false;
    ComPtr<IDispatch> loader;  // the page keeps what it was handed
  };

  std::mutex mutex;
  BrowserRecord record;
  std::optional<Document> current;
  std::optional<Document> pending;
  int pendingTicks = 0;

  BrowserRecord Snapshot() {
    std::lock_guard lock(mutex);
    return record;
  }
};

class FakeBrowser final : public ComObject<IEmbeddedBrowser> {
 public:
  FakeBrowser(std::shared_ptr<BrowserState> state, Pages pages)
      : state_(std::move(state)), pages_(std::move(pages)), apartment_(CurrentApartment()) {}

  // Its last release takes the frame away, and with it what the pages held.
  ~FakeBrowser() override {
    std::optional<BrowserState::Document> current, pending;
    {
      std::lock_guard lock(state_->mutex);
      state_->record.released = true;
      current = std::exchange(state_->current, std::nullopt);
      pending = std::exchange(state_->pending, std::nullopt);
    }
  }

  HRESULT Navigate(std::u16string_view url) override {
    std::lock_guard lock(state_->mutex);
    state_->record.navigations.emplace_back(url);
    auto found = pages_.find(std::u16string(url));
    InnerPage page;
    if (found != pages_.end())
      page = found->second;
    else
      page.definesLoaderAt = std::nullopt;  // a blank page
    if (page.refused) return E_ACCESSDENIED;
    state_->pendingTicks = page.loadingTicks;
    BrowserState::Document document;
    document.url = url;
    document.page = page;
    document.window = MakeObject<FakeWindow>(std::u16string(url));
    state_->pending = std::move(document);
    return S_OK;
  }

  HRESULT DocumentWindow(ComPtr<IDispatch>* window) override {
    std::optional<BrowserState::Document> replaced;
    std::lock_guard lock(state_->mutex);
    ++state_->record.windowRequests;
    if (state_->pending && state_->pendingTicks-- == 0) {
      replaced = std::move(state_->current);
      state_->current = std::exchange(state_->pending, std::nullopt);
    }
    window->Reset();
    if (!state_->current) return BROWSER_E_NODOCUMENT;
    ++state_->current->requests;
    *window = state_->current->window;
    return S_OK;
  }

  HRESULT CallGlobal(std::u16string_view name, const Variant& argument, Variant* result) override {
    std::function<void(PageScope&)> body;
    ComPtr<IDispatch> loader(argument.Dispatch());
    {
      std::lock_guard lock(state_->mutex);
      ++state_->record.callsIntoPage;
      BrowserState::Document* document = state_->current ? &*state_->current : nullptr;
      if (!document) return BROWSER_E_NODOCUMENT;
      InnerPage& page = document->page;
      bool defined = document->definedByTest ||
                     (page.definesLoaderAt && document->requests >= *page.definesLoaderAt);
      if (name != u"SetPageLoader" || !defined) return DISP_E_UNKNOWNNAME;
      if (page.throwsFor > 0) {
        --page.throwsFor;
        return DISP_E_EXCEPTION;
      }
      document->loader = loader;
      body = page.onLoader;
    }
    if (body) RunInPage(body, loader.Get());
    std::lock_guard lock(state_->mutex);
    state_->record.deliveries.push_back({state_->current ? state_->current->url : u"",
                                         QueryAs<IUnknown>(loader.Get()).Get(),
                                         state_->record.windowRequests});
    if (result) *result = Variant();
    return S_OK;
  }

  HRESULT Place(int32_t left, int32_t top, int32_t width, int32_t height) override {
    std::lock_guard lock(state_->mutex);
    state_->record.placements.push_back({left, top, width, height});
    return S_OK;
  }

  // The current page defines SetPageLoader now; answers the window requests so far.
  int DefineLoaderNow() {
    std::lock_guard lock(state_->mutex);
    if (state_->current) state_->current->definedByTest = true;
    return state_->record.windowRequests;
  }

  // Runs a script in the current page with the loader it keeps, from the test's thread.
  void RunScript(const std::function<void(PageScope&)>& body) {
    ComPtr<IDispatch> loader;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->current) loader = state_->current->loader;
    }
    RunInPage(body, loader.Get());
  }

 private:
  // The renderer runs the script; the waiting thread serves the page's calls meanwhile.
  void RunInPage(const std::function<void(PageScope&)>& body, IDispatch* loader) {
    auto run = std::async(std::launch::async, [&] {
      PageScope scope{apartment_.Get(), loader};
      body(scope);
    });
    auto over = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!WaitServingCalls(over, testsupport::kDeadlockLimit))
      testsupport::FailOnDeadlock("a script of the inner page");
    run.get();
  }

  std::shared_ptr<BrowserState> state_;
  Pages pages_;
  ComPtr<IApartment> apartment_;
};

// A page's site. With a browser, each request for one makes a new frame.
class TestSite final : public ComObject<ISite> {
 public:
  TestSite(bool offersBrowser, Pages pages)
      : offersBrowser_(offersBrowser), pages_(std::move(pages)) {}

  int32_t MessageBox(std::u16string_view, std::u16string_view, uint32_t) override { return 1; }
  HRESULT ShowPropertyPages(IUnknown*, const std::vector<CLSID>&) override { return S_OK; }
  HRESULT BrowseForFolder(std::u16string_view, std::u16string_view, std::u16string*) override {
    return S_FALSE;
  }
  HRESULT QueryService(const GUID& service, const IID& iid, void** object) override {
    if (object) *object = nullptr;
    if (!offersBrowser_ || service != SID_SEmbeddedBrowser) return E_NOINTERFACE;
    state_ = std::make_shared<BrowserState>();
    ComPtr<FakeBrowser> browser = MakeObject<FakeBrowser>(state_, pages_);
    browser_ = browser.Get();
    return browser->QueryInterface(iid, object);
  }

  // The frame made last and what it saw; the frame only while its control holds it.
  FakeBrowser* Browser() const { return browser_; }
  std::shared_ptr<BrowserState> State() const { return state_; }

 private:
  bool offersBrowser_;
  Pages pages_;
  FakeBrowser* browser_ = nullptr;
  std::shared_ptr<BrowserState> state_;
};

}  // namespace webbridgetest
