/*
 * Checks the launcher's compiled-in UI asset table against the ui/ source folder. Each regular
 * file there must be found under its "/"-prefixed generic path with identical bytes, except
 * CMakeLists.txt and anything with a dot-named part. The table must hold exactly those keys,
 * sorted by path, with MIME types fixed by extension. Lookups must match only the exact key. The
 * app config's content security policy and the main window's title, size, background, start page,
 * file loader and PNG icon header are also pinned.
 */
#include "launcher/embedded_assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "launcher/app_config.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;

const fs::path kUiDir = fs::path(VELDORAN_SOURCE_DIR) / "ui";

// Mirrors the rule for what goes into the table. The comparison is against the whole relative
// path, so only the CMake file at the ui root is skipped. Any path with a component starting with
// a dot is skipped too, e.g. ".cache/a.js" or "img/.x.png".
bool embedded(const fs::path& relative) {
  if (relative == "CMakeLists.txt") return false;
  for (const auto& part : relative) {
    if (part.string().starts_with(".")) return false;
  }
  return true;
}

TEST(EmbeddedAssets, EveryFileUnderUiIsServedByteIdentical) {
  std::set<std::string> expected;
  // Each file is checked and its key recorded in one pass, so the final set comparison also
  // catches table entries that no file backs.
  for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = fs::relative(entry.path(), kUiDir);
    if (!embedded(relative)) continue;
    // Appended rather than "/" + …: GCC 12 warns falsely (-Wrestrict) about that operator.
    const std::string key = std::string("/").append(relative.generic_string());
    expected.insert(key);
    const auto served = load_embedded_asset(key);
    // ASSERT stops the test at the first missing key, since dereferencing an empty result on the
    // next line would be invalid.
    ASSERT_TRUE(served.has_value()) << key << " (rebuild after adding files under ui/)";
    EXPECT_TRUE(served->bytes == testing::slurp(entry.path())) << key;
  }
  std::set<std::string> table;
  for (const auto& asset : embedded_assets()) table.insert(std::string(asset.path));
  EXPECT_EQ(table, expected);
}

TEST(EmbeddedAssets, TypesFollowTheExtension) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".mp3", "audio/mpeg"},
  };
  for (const auto& asset : embedded_assets()) {
    const std::string path(asset.path);
    const std::string mime(asset.mime);
    // Assets whose extension is not in the list are not checked; ".json" paths do not end with
    // ".js", so each listed path matches one entry.
    for (const auto& [extension, type] : types) {
      if (path.ends_with(extension)) {
        EXPECT_EQ(mime, type) << path;
      }
    }
  }
}

TEST(EmbeddedAssets, LookupIsByExactKey) {
  ASSERT_TRUE(load_embedded_asset("/index.html").has_value());
  // Each key differs from the hit above only by a missing or trailing slash, case, a dot or parent
  // segment, or is empty or the bare root; none may be normalised into a hit.
  for (const char* key : {"index.html", "/index.html/", "/INDEX.HTML", "/./index.html",
                          "/../ui/index.html", "", "/"}) {
    EXPECT_FALSE(load_embedded_asset(key).has_value()) << key;
  }
}

// Checks ascending order under plain < on the path, which is the order a binary search over the
// table needs.
TEST(EmbeddedAssets, TableIsSortedForBinarySearch) {
  const auto table = embedded_assets();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(AppConfig, PolicyListsTheDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: asset: https://mc-heads.net https://veldoran.net "
            "https://www.veldoran.net https://*.veldoran.net; "
            "media-src 'self'; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost https://veldoran.net "
            "https://www.veldoran.net https://*.veldoran.net; "
            "object-src 'none'; base-uri 'self'");
}

TEST(AppConfig, MainWindowIsFixedAtOneSize) {
  const auto config = build_app_context();
  EXPECT_EQ(config.title, "Veldoran");
  EXPECT_EQ(config.width, 1024);
  EXPECT_EQ(config.height, 680);
  EXPECT_EQ(config.background, "#0a0809");
  EXPECT_EQ(config.start_path, "/index.html");
  ASSERT_TRUE(config.files);
  EXPECT_TRUE(config.files("/index.html").has_value());
}

TEST(AppConfig, WindowCarriesThePngIcon) {
  const auto config = build_app_context();
  // Guards the substr below so that a shorter icon fails here instead of comparing a truncated
  // prefix.
  ASSERT_GE(config.icon_png.size(), 8u);
  EXPECT_EQ(config.icon_png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace veldoran::launcher
