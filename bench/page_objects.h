#pragma once
// Components as a page holds them: created through the registry on a page thread (their module
// loaded by the boundary), embedded, and advised with a sink that counts and timestamps events.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boundary/apartments/page_thread.h"
#include "boundary/controls/control.h"
#include "boundary/objects/dispatch.h"
#include "boundary/objects/events.h"
#include "boundary/registration/creation.h"
#include "boundary/values/codepage.h"
#include "report.h"

namespace bench {

using namespace boundary;

// The bench build tree's registry and modules, unless the caller named others.
inline void UseBuildTree() {
  setenv("AGENTDESK_REGISTRY", AGENTDESK_BENCH_REGISTRY, 0);
  setenv("AGENTDESK_MODULE_DIR", AGENTDESK_BENCH_MODULE_DIR, 0);
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Counts every event and keeps the time of the last one and, after KeepText, its first argument
// when that is a string. Invoked on the page thread.
class TimingSink final : public ComObject<IDispatch> {
 public:
  std::atomic<uint64_t> count{0};
  std::atomic<int64_t> lastTicks{0};
  std::string lastText;  // read it on the page thread
  // With CountTexts: how many pushed texts the events carried, a merged one counting for each.
  std::atomic<uint64_t> texts{0};
  // After KeepText(awaited): the events whose text was `awaited`.
  std::atomic<uint64_t> matches{0};

  HRESULT GetIDsOfNames(std::u16string_view, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, uint16_t, std::span<const Variant> args, Variant*, ExcepInfo*) override {
    lastTicks.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (keepText_ && !args.empty() && args[0].Deref().Type() == VT_BSTR) {
      lastText = ToUtf8(args[0].Deref().Str().Text());
      if (lastText == awaited_) matches.fetch_add(1);
    }
    if (textLength_) {
      // Texts read together arrive as one event whose text holds them all.
      size_t length = 0;
      for (const Variant& arg : args)
        if (arg.Deref().Type() == VT_BSTR) length += arg.Deref().Str().Text().size();
      texts.fetch_add(std::max<size_t>(1, (length + separator_) / (textLength_ + separator_)),
                      std::memory_order_relaxed);
    }
    count.fetch_add(1);
    generation_.fetch_add(1);
    if (waiting_.load()) syscall(SYS_futex, &generation_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    return S_OK;
  }

  // Sleeps until more than `before` events were counted, at most `limit`; false when none came.
  // A waiter that sleeps, as a reader blocked in recv does, rather than one that spins on a core.
  bool WaitPast(uint64_t before, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return count.load() > before; }, limit);
  }
  // The same until more than `before` events carried the text KeepText named.
  bool WaitPastText(uint64_t before, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return matches.load() > before; }, limit);
  }

  const InterfaceInfo* GetTypeInfo() override { return nullptr; }
  // Keeps each event's first string argument, and counts those that are `awaited`.
  void KeepText(std::string awaited = {}) {
    keepText_ = true;
    awaited_ = std::move(awaited);
  }
  // One text's string arguments are `length` characters together; texts merged in one read add
  // `separator` each.
  void CountTexts(size_t length, size_t separator) {
    textLength_ = length;
    separator_ = separator;
  }

 private:
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    waiting_.store(true);
    bool came = false;
    for (;;) {
      uint32_t seen = generation_.load();
      if ((came = done())) break;
      auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (rest.count() <= 0) break;
      timespec wait{static_cast<time_t>(rest.count() / 1000000000),
                    static_cast<long>(rest.count() % 1000000000)};
      syscall(SYS_futex, &generation_, FUTEX_WAIT_PRIVATE, seen, &wait);
    }
    waiting_.store(false);
    return came;
  }

  bool keepText_ = false;
  std::string awaited_;
  size_t textLength_ = 0, separator_ = 0;
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> waiting_{false};
};

class Page {
 public:
  ~Page() { Release(); }

  // Creates `name` on the page thread through the registry; `embed` as an object element does.
  ComPtr<IDispatch> Create(const std::string& name, bool embed) {
    ComPtr<IDispatch> object;
    thread_.Run([&] {
      RegistryStore store(RegistryStore::DefaultPath());
      ComPtr<IUnknown> unknown;
      std::string error;
      if (CreateObject(store, name, &unknown, &error) != S_OK) Fail(name + ": " + error);
      object = unknown.As<IDispatch>();
      if (embed) {
        ComPtr<IOleObject> ole = unknown.As<IOleObject>();
        if (!ole || ole->DoVerb(OLEIVERB_INPLACEACTIVATE) != S_OK) Fail(name + ": not embedded");
        embedded_.push_back(ole);
      }
      held_.push_back(unknown);
    });
    return object;
  }

  // Advises the event interface the object's class info names, as a container finds it.
  ComPtr<TimingSink> Advise(IDispatch* object) {
    ComPtr<TimingSink> sink;
    thread_.Run([&] {
      sink = MakeObject<TimingSink>();
      ComPtr<IProvideClassInfo> info = QueryAs<IProvideClassInfo>(object);
      const ClassInfo* classInfo = info ? info->GetClassInfo() : nullptr;
      if (!classInfo || !classInfo->events) Fail("no event interface");
      ComPtr<IConnectionPoint> point;
      if (QueryAs<IConnectionPointContainer>(object)->FindConnectionPoint(classInfo->events->iid,
                                                                          point.Put()) != S_OK)
        Fail("no connection point");
      uint32_t cookie = 0;
      if (point->Advise(sink.Get(), &cookie) != S_OK) Fail("advise refused");
      advised_.push_back({point, cookie});
    });
    return sink;
  }

  // A call by name on the page thread; fails the run when the call fails.
  Variant Call(IDispatch* object, const std::string& name, uint16_t flags,
               std::vector<Variant> args = {}) {
    Variant result;
    thread_.Run([&] { result = CallHere(object, name, flags, args); });
    return result;
  }

  // The same, from code already running on the page thread.
  static Variant CallHere(IDispatch* object, const std::string& name, uint16_t flags,
                          const std::vector<Variant>& args) {
    Variant result;
    ExcepInfo excep;
    if (CallByName(object, FromUtf8(name), flags, args, &result, &excep) != S_OK)
      Fail(name + " failed: " + ToUtf8(excep.description));
    return result;
  }

  PageThread& Thread() { return thread_; }

  // Everything is released on the page thread, as a page releases it.
  void Release() {
    thread_.Run([this] {
      for (auto& [point, cookie] : advised_) point->Unadvise(cookie);
      advised_.clear();
      for (ComPtr<IOleObject>& ole : embedded_) ole->Close();
      embedded_.clear();
      held_.clear();
    });
  }

 private:
  PageThread thread_;
  std::vector<std::pair<ComPtr<IConnectionPoint>, uint32_t>> advised_;
  std::vector<ComPtr<IOleObject>> embedded_;
  std::vector<ComPtr<IUnknown>> held_;
};

}  // namespace bench
