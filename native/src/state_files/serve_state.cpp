#include "commands/serve_state.hpp"

#include "commands/quon_home_dir.hpp"
#include "framework/fs.hpp"

namespace quon::commands {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with byte b (input is well-formed).
std::size_t sequence_length(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = static_cast<unsigned char>(s[at]);
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    if (begin + len > text.size() || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(text, start, end - start))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::expected<records::ServeState, std::string> parse_serve_state(std::string_view text) {
  auto state = json::parse_text<records::ServeState>(text);
  if (!state) return std::unexpected(state.error().to_string());
  return *state;
}

std::expected<std::optional<records::ServeState>, std::string> read_serve_state(const framework::AppHandle& app) {
  auto home = quon_home_dir(app);
  if (!home) return std::unexpected(home.error());
  auto path = *home / "serve.json";
  auto state = framework::file_state(path);
  if (!state) return std::unexpected(state.error());
  if (*state == framework::FileState::missing) return std::nullopt;
  auto text = framework::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_serve_state(*text);
  if (!parsed) return std::unexpected(parsed.error());
  parsed->profile.reset();
  if (auto profile = framework::read_text_file(*home / "active_profile")) {
    std::string trimmed = trim_unicode_whitespace(*profile);
    if (!trimmed.empty()) parsed->profile = std::move(trimmed);
  }
  return parsed;
}

}  // namespace quon::commands
