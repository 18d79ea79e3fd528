#pragma once
// A command keyword as a template argument, so that the member table can name each command
// member by its text: Command<"Hold">, Command1<"Dial,">.
#include <algorithm>
#include <cstddef>
#include <string>

namespace corvane {

template <size_t N>
struct CommandText {
  char text[N];
  constexpr CommandText(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  std::string String() const { return std::string(text, N - 1); }
};

}  // namespace corvane
