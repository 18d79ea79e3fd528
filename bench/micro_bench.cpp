// Micro-benchmarks of pure logic, each in alternation with its limit: the hex codec against
// memcpy of its output's size (in cache), and member calls by name and by identifier through the
// member table against a direct C++ call.
#include <cstring>
#include <string>
#include <vector>

#include "corvane_ctrl.h"
#include "corvane_members.h"
#include "hex_text.h"
#include "interleave.h"
#include "one_core.h"

namespace {

using namespace bench;

// A file chunk's worth of bytes: the size a large upload encodes at a time.
constexpr size_t kBytes = 1 << 16;

class NoEvents final : public corvane::CorvaneEvents {
 public:
  void Deliver(boundary::DISPID, std::span<const boundary::Variant>) override {}
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override { return {}; }
  void ReportError(const std::string&) override {}
};

// Each codec against memcpy of its own output's size: the text for encode (128 KiB), the bytes
// for decode (64 KiB).
void HexRows() {
  std::string bytes(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  std::string text = sendaro::HexEncode(bytes);
  std::vector<char> encoded(2 * kBytes), decoded(kBytes), copy(2 * kBytes);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  auto copyOf = [&](size_t size) {
    return [&, size](int calls) {
      for (int i = 0; i < calls; ++i) {
        std::memcpy(copy.data(), text.data(), size);
        Keep(copy.data());
      }
    };
  };
  std::vector<double> ns = Interleaved({copyOf(2 * kBytes),
                                        [&](int calls) {
                                          for (int i = 0; i < calls; ++i) {
                                            sendaro::HexEncodeTo(in, kBytes, encoded.data());
                                            Keep(encoded.data());
                                          }
                                        },
                                        copyOf(kBytes),
                                        [&](int calls) {
                                          for (int i = 0; i < calls; ++i) {
                                            sendaro::HexDecodeTo(text, decoded.data());
                                            Keep(decoded.data());
                                          }
                                        }},
                                       400, 20);
  // Rates in bytes written a second.
  auto rate = [](double bytes, double nanos) { return Format("%.2f GB/s", bytes / nanos); };
  const char* names[] = {"hex encode (64 KiB → 128 KiB text)",
                         "hex decode (128 KiB text → 64 KiB)"};
  const double out[] = {2.0 * kBytes, 1.0 * kBytes};
  const char* limits[] = {" memcpy of 128 KiB", " memcpy of 64 KiB"};
  for (int codec = 0; codec < 2; ++codec) {
    double limit = ns[2 * codec], figure = ns[2 * codec + 1], ratio = limit / figure;
    Row(names[codec], rate(out[codec], figure), rate(out[codec], limit) + limits[codec],
        Format("%.0f%%", 100 * ratio), "≥ 25%", ratio >= 0.25);
  }
}

void DispatchRows() {
  NoEvents events;
  corvane::CCorvaneCtrl control(events);
  const boundary::InterfaceInfo& table = corvane::CorvaneDispatch();
  // Property reads without arguments, at the table's start, middle and end.
  std::vector<const boundary::MemberInfo*> gets;
  for (const boundary::MemberInfo& member : table.members)
    if (member.kind == boundary::MemberKind::PropertyGet && member.params.empty() && member.thunk)
      gets.push_back(&member);
  const boundary::MemberInfo* picked[] = {gets.front(), gets[gets.size() / 2], gets.back()};
  const char* where[] = {"first", "middle", "last"};

  std::vector<std::function<void(int)>> work = {[&](int calls) {
    for (int i = 0; i < calls; ++i) Keep(control.GetbOpenLog());
  }};
  for (const boundary::MemberInfo* member : picked) {
    std::u16string name(member->name.begin(), member->name.end());
    work.push_back([&table, &control, name](int calls) {
      for (int i = 0; i < calls; ++i) {
        boundary::DISPID id = 0;
        boundary::GetIdOfName(table, name, &id);
        boundary::Variant result;
        boundary::ExcepInfo excep;
        boundary::InvokeMember(table, &control, id, boundary::DISPATCH_PROPERTYGET, {}, &result,
                               &excep);
        Keep(result);
      }
    });
    work.push_back([&table, &control, id = member->id](int calls) {
      for (int i = 0; i < calls; ++i) {
        boundary::Variant result;
        boundary::ExcepInfo excep;
        boundary::InvokeMember(table, &control, id, boundary::DISPATCH_PROPERTYGET, {}, &result,
                               &excep);
        Keep(result);
      }
    });
  }
  std::vector<double> ns = Interleaved(work, 400, 2000);
  double direct = ns[0];
  for (int i = 0; i < 3; ++i) {
    std::string member(picked[i]->name);
    ReportRow("dispatch by name, " + std::string(where[i]) + " member (" + member + " get)",
              Format("%.1f ns", ns[1 + 2 * i]), Format("%.1f ns direct call", direct),
              Format("+%.1f ns", ns[1 + 2 * i] - direct), "report the overhead");
    ReportRow("by identifier, " + std::string(where[i]) + " member (" + member + " get)",
              Format("%.1f ns", ns[2 + 2 * i]), Format("%.1f ns direct call", direct),
              Format("+%.1f ns", ns[2 + 2 * i] - direct), "report the overhead");
  }
}

}  // namespace

int main() {
  // On one core: moved between cores, the batches find their caches cold by turns.
  RunOnOneCore();
  HexRows();
  DispatchRows();
  return 0;
}
