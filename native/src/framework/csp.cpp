/*
 * Builds the Content-Security-Policy text for an HTML answer, and the nonce that ties the
 * document's inline style to it. The policy is split into directives, extended in place and joined
 * again in its old order, with new directives at the end. The same nonce has to go into
 * assemble_csp and fill_style_nonce for one document, or the two will not match. Nothing is kept
 * between calls.
 */
#include "framework/csp.hpp"

#include <array>
#include <random>
#include <vector>

namespace quon::framework {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  // The bound is inclusive, and the step past the last separator ends the loop: for "a b; c" (6
  // characters) start goes 0, 4, 7. Empty pieces, as from ";;" or a trailing ";", give no words
  // and are dropped.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(trim(policy.substr(start, end - start)));
    if (!words.empty()) {
      Directive d{words.front(), {words.begin() + 1, words.end()}};
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

// Of duplicate directives the first is found, which is also the one a browser obeys. The pointer
// holds only until the vector next grows.
Directive* find(std::vector<Directive>& ds, std::string_view name) {
  for (auto& d : ds) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// 'none' cannot be combined with other sources; drop it when we add one.
void add_sources(std::vector<Directive>& ds, std::string_view name, std::span<const std::string> extra) {
  if (extra.empty()) return;
  Directive* d = find(ds, name);
  if (!d) {
    Directive fresh{std::string(name), {}};
    // Copied before push_back, which may move the elements and leave fallback dangling.
    if (Directive* fallback = find(ds, "default-src")) fresh.sources = fallback->sources;
    ds.push_back(std::move(fresh));
    d = &ds.back();
  }
  std::erase(d->sources, std::string("'none'"));
  d->sources.insert(d->sources.end(), extra.begin(), extra.end());
}

}  // namespace

// Hashes are appended as given, so they must come with their quotes. "default-src 'self'" with the
// nonce abc and no hashes gives "default-src 'self'; style-src 'self' 'nonce-abc'".
std::string assemble_csp(std::string_view policy, std::span<const std::string> script_hashes,
                         std::string_view style_nonce) {
  auto directives = parse_policy(policy);
  add_sources(directives, "script-src", script_hashes);
  if (!style_nonce.empty()) {
    const std::string nonce[] = {"'nonce-" + std::string(style_nonce) + "'"};
    add_sources(directives, "style-src", nonce);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string make_nonce() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::array<std::uint8_t, 18> raw{};  // 18 bytes encode to 24 characters without padding
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    // Only the low 16 bits of a draw are used, so nine draws fill the 18 bytes.
    auto word = device();
    raw[i] = static_cast<std::uint8_t>(word);
    raw[i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    std::uint32_t n = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    // Takes the 24 bits from the top, six at a time: bytes 0x00 0x10 0x83 give the indices 0, 1,
    // 2, 3 and so "ABCD".
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  return out;
}

std::string fill_style_nonce(std::string_view document, std::string_view nonce) {
  std::string out;
  out.reserve(document.size());
  std::size_t pos = 0;
  for (;;) {
    auto hit = document.find(kStyleNoncePlaceholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(document.substr(pos, hit - pos));
    out.append(nonce);
    pos = hit + kStyleNoncePlaceholder.size();
  }
  out.append(document.substr(pos));
  return out;
}

}  // namespace quon::framework
