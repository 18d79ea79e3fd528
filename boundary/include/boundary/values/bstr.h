#pragma once
// A UTF-16 automation string that keeps a null string apart from an empty one.
#include <string>
#include <string_view>
#include <utility>

namespace boundary {

class BStr {
 public:
  BStr() = default;  // null
  BStr(std::u16string text) : text_(std::move(text)), null_(false) {}
  BStr(std::u16string_view text) : text_(text), null_(false) {}
  // A null pointer is the null string (std::u16string would reject it).
  BStr(const char16_t* text) : text_(text ? text : u""), null_(text == nullptr) {}

  static BStr Null() { return BStr(); }

  bool IsNull() const { return null_; }
  const std::u16string& Text() const { return text_; }  // empty when null
  size_t Length() const { return text_.size(); }

  friend bool operator==(const BStr&, const BStr&) = default;

 private:
  std::u16string text_;
  bool null_ = true;
};

}  // namespace boundary
