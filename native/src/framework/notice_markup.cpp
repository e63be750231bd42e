/*
 * Replaces &, < and > in a single pass over the bytes, so inserted entities are not escaped again
 * and multi-byte UTF-8 characters stay whole.
 */
#include "framework/notice_markup.hpp"

namespace quon::framework {

std::string notice_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quon::framework
