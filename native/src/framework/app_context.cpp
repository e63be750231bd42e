/*
 * Writes a version as text, such as "1.2.3-rc.1+5", leaving out empty pre and build parts.
 */
#include "framework/app_context.hpp"

namespace quon::framework {

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace quon::framework
