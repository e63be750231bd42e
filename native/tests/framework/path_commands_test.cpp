/*
 * Checks directory lookup, user-dirs parsing and path text handling against fixed inputs. A
 * directory number or name first becomes a BaseDirectory through base_directory_from, and
 * resolve_directory then turns that into a path using the made-up bases from resolver(). The
 * expected paths therefore do not depend on the home directory of whoever runs the tests.
 */
#include "framework/plugins/path_commands.hpp"

#include <gtest/gtest.h>

namespace quon::framework::plugins {
namespace {

PathResolver resolver() {
  PathResolver::Bases b;
  b.home = "/home/u";
  b.config = "/home/u/.config";
  b.data = "/home/u/.local/share";
  b.cache = "/home/u/.cache";
  b.temp = "/tmp";
  return PathResolver("com.quonapp.desktop", b);
}

TEST(PathCommands, BaseDirectoriesByNumberOrName) {
  struct Case {
    json::Json directory;
    std::string expected;
  };
  const Case cases[] = {
      {14, "/home/u/.local/share/com.quonapp.desktop"},
      {"AppData", "/home/u/.local/share/com.quonapp.desktop"},
      {"appLocalData", "/home/u/.local/share/com.quonapp.desktop"},
      {13, "/home/u/.config/com.quonapp.desktop"},
      {21, "/home/u"},
      {12, "/tmp"},
      {"app_log", "/home/u/.local/share/com.quonapp.desktop/logs"},
      {7, "/home/u/Downloads"},
  };
  for (const auto& c : cases) {
    auto dir = base_directory_from(c.directory);
    ASSERT_TRUE(dir) << c.directory;
    // The user-dirs path names no real file, so 7 has to fall back to "Downloads" under the home
    // base.
    auto resolved = resolve_directory(resolver(), *dir, "/nonexistent/user-dirs.dirs");
    ASSERT_TRUE(resolved) << c.directory;
    EXPECT_EQ(resolved->string(), c.expected) << c.directory;
  }
  // 0 and 24 are refused as numbers, as are an unknown name and null.
  EXPECT_FALSE(base_directory_from(0));
  EXPECT_FALSE(base_directory_from(24));
  EXPECT_FALSE(base_directory_from("Nowhere"));
  EXPECT_FALSE(base_directory_from(nullptr));
  EXPECT_EQ(resolve_directory(resolver(), BaseDirectory::runtime, "/x").error(), "unknown path");
}

TEST(PathCommands, UserDirsFileIsRead) {
  const char* text = "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
  EXPECT_EQ(user_dir_from(text, "XDG_DOWNLOAD_DIR", "/home/u")->string(), "/home/u/下载");
  EXPECT_EQ(user_dir_from(text, "XDG_MUSIC_DIR", "/home/u")->string(), "/srv/music");
  EXPECT_FALSE(user_dir_from(text, "XDG_VIDEOS_DIR", "/home/u"));
}

TEST(PathCommands, LexicalOperations) {
  EXPECT_EQ(join_paths({"/home/u/.local/share/com.quonapp.desktop", "quon-desktop.hold"}),
            "/home/u/.local/share/com.quonapp.desktop/quon-desktop.hold");
  // Empty parts vanish and "/b" does not restart the path: a, b, .., c gives "a/c".
  EXPECT_EQ(join_paths({"a/", "", "/b", "../c"}), "a/c");
  EXPECT_EQ(normalize_path("a/./b/../c/"), "a/c");
  EXPECT_EQ(normalize_path(""), ".");
  EXPECT_EQ(normalize_path("/"), "/");
  EXPECT_EQ(*dirname_of("/a/b/c.txt"), "/a/b");
  EXPECT_FALSE(dirname_of("/"));
  EXPECT_EQ(*extname_of("/a/b/c.tar.gz"), "gz");
  EXPECT_FALSE(extname_of("/a/b/c"));
  EXPECT_EQ(*basename_of("/a/b/c.txt", std::nullopt), "c.txt");
  EXPECT_EQ(*basename_of("/a/b/c.txt", ".txt"), "c");
  // The suffix may come without its dot; "txt" still leaves "c", not "c.".
  EXPECT_EQ(*basename_of("/a/b/c.txt", "txt"), "c");
  EXPECT_FALSE(basename_of("/", std::nullopt));
}

}  // namespace
}  // namespace quon::framework::plugins
