/*
 * Reads a string-typed value: its raw bytes become UTF-16 units, trailing NUL units are dropped,
 * and the rest is returned as UTF-8 text.
 */
#include <cstring>

#include "os/system.hpp"
#include "os/text.hpp"

namespace os {

std::optional<std::string> read_string_value(RegistryKey& key, std::string_view name) {
  auto value = key.query_value(name);
  if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
  // An odd byte count cannot form whole units.
  if (value->data.size() % 2 != 0) return std::nullopt;
  std::u16string units(value->data.size() / 2, u'\0');
  std::memcpy(units.data(), value->data.data(), value->data.size());
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return utf16_to_utf8(units);
}

}  // namespace os
