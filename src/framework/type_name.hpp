// The full name of a type as the compiler spells it, e.g. "korvalen_setup_lib::Mode".
#pragma once

#include <string_view>

namespace trellis {

template <class T>
constexpr std::string_view type_name() {
  // GCC and Clang: "... type_name() [with T = NAME; ...]" / "... [T = NAME]".
  std::string_view f = __PRETTY_FUNCTION__;
  const auto start = f.find("T = ") + 4;
  const auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}

}  // namespace trellis
