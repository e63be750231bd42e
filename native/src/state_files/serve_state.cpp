/*
 * Reads the serve state from serve.json and joins it with the profile named in active_profile. The
 * first file decides between a state, none and an error; the second only adds to a state, so
 * failing to read it just leaves the profile unset.
 */
#include "state_files/serve_state.hpp"

#include "framework/fs.hpp"
#include "state_files/quon_home_dir.hpp"
#include "text/utf8.hpp"

namespace quon::state_files {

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
  // A profile found in serve.json itself is discarded, so active_profile is the only source of
  // this field.
  parsed->profile.reset();
  if (auto profile = framework::read_text_file(*home / "active_profile")) {
    std::string trimmed = text::trim_unicode_whitespace(*profile);
    // A file with nothing but white space, such as " \n", counts as no profile.
    if (!trimmed.empty()) parsed->profile = std::move(trimmed);
  }
  return parsed;
}

}  // namespace quon::state_files
