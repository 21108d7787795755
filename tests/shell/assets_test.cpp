// The embedded front end against the files the front-end build wrote, and the
// policy that the page is served with.
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "temp_dir.hpp"

namespace orvik::shell {
namespace {

// The front-end build's output folder, given at compile time; the embedded files are compared
// against the files in it.
const std::filesystem::path kDist = ORVIK_UI_DIST;

// The embedded files as the shell would serve them: the embedded script hash is the only global
// hash, and /index.html has an empty list of its own hashes.
FrontEndAssets built_assets() {
  FrontEndAssets assets;
  assets.files = embedded_files();
  assets.global_script_hashes = {std::string(embedded_script_hash())};
  assets.page_script_hashes["/index.html"] = {};
  return assets;
}

// Builds a CSP hash source: the 32-byte SHA-256 digest base64-encodes to 44 characters, which fit
// in encoded, and gets wrapped as 'sha256-…'.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64] = {};
  int encoded_length = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(encoded_length)) + "'";
}

// The order is fixed as page, script, stylesheet; the tests below index [1] as the script and [2]
// as the stylesheet.
TEST(EmbeddedAssets, HoldExactlyThePageOneScriptAndOneStylesheet) {
  auto files = embedded_files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "/index.html");
  EXPECT_TRUE(files[1].path.starts_with("/assets/") && files[1].path.ends_with(".js")) << files[1].path;
  EXPECT_TRUE(files[2].path.starts_with("/assets/") && files[2].path.ends_with(".css")) << files[2].path;
  EXPECT_EQ(files[0].content_type, "text/html; charset=utf-8");
  EXPECT_EQ(files[1].content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(files[2].content_type, "text/css; charset=utf-8");
}

TEST(EmbeddedAssets, DecompressToTheBuiltFiles) {
  for (const auto& file : embedded_files()) {
    SCOPED_TRACE(std::string(file.path));
    auto bytes = decompress_asset(file);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // relative_path drops the leading slash, so "/assets/x.js" joins beneath kDist instead of
    // replacing it.
    auto on_disk = kDist / std::filesystem::path(file.path).relative_path();
    ASSERT_TRUE(std::filesystem::exists(on_disk));
    EXPECT_EQ(*bytes, testing::read_file(on_disk));
    // Each stored Brotli stream must be smaller than the bytes it expands to.
    EXPECT_LT(file.brotli.size(), bytes->size());
  }
}

TEST(EmbeddedAssets, ThePageReferencesTheEmbeddedScriptAndStylesheet) {
  auto page = decompress_asset(embedded_files()[0]);
  ASSERT_TRUE(page.ok());
  // subspan(1) skips the page itself; each other path must appear in it inside double quotes.
  for (const auto& file : embedded_files().subspan(1)) {
    EXPECT_NE(page->find("\"" + std::string(file.path) + "\""), std::string::npos) << file.path;
  }
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
}

// find_asset must match only the stored path exactly: different case, a trailing slash, a query,
// dot segments, a doubled or missing leading slash and a near-miss name are all refused.
TEST(EmbeddedAssets, AreFoundOnlyByTheirExactPath) {
  auto assets = built_assets();
  std::string script(embedded_files()[1].path);
  EXPECT_NE(find_asset(assets, "/index.html"), nullptr);
  EXPECT_NE(find_asset(assets, script), nullptr);
  for (const std::string& path : std::initializer_list<std::string>{"index.html", "/", "", "/INDEX.HTML", "/index.html/", "/index.html?x=1", "//index.html",
                           "/assets/../index.html", "/index.htm", script.substr(1), script + "x"}) {
    EXPECT_EQ(find_asset(assets, path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, ABrokenStreamIsAnErrorNotAPage) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // The error message names the asset's path, so the expected text includes "/index.html".
  EmbeddedAsset broken{"/index.html", "text/html; charset=utf-8", garbage};
  auto bytes = decompress_asset(broken);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "The embedded asset /index.html is not a valid Brotli stream");

  // A valid stream cut short must not pass as a shorter page.
  auto whole = embedded_files()[1].brotli;
  // The first half of a valid stream; decompression must fail rather than return a truncated
  // script.
  EmbeddedAsset cut{"/assets/cut.js", "text/javascript; charset=utf-8", whole.first(whole.size() / 2)};
  EXPECT_FALSE(decompress_asset(cut).ok());
}

TEST(ContentSecurityPolicy, CarriesTheHashOfTheEmbeddedScript) {
  auto script = decompress_asset(embedded_files()[1]);
  ASSERT_TRUE(script.ok());
  std::string hash = sha256_source(*script);
  // 53 characters = 2 quotes + 7 for "sha256-" + 44 base64 characters.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(embedded_script_hash(), hash);
  // The hash also matches the script on disk, so the embedded hash follows the built script rather
  // than an older one.
  EXPECT_EQ(hash, sha256_source(testing::read_file(kDist / std::filesystem::path(embedded_files()[1].path).relative_path())));

  // The full policy for the page; script-src lists 'self' and 'unsafe-eval' followed by the
  // embedded script's hash.
  EXPECT_EQ(content_security_policy(built_assets(), "/index.html"),
            "default-src 'self'; img-src 'self' asset: https: data:; style-src 'self' 'unsafe-inline' https:; "
            "font-src 'self' https: data:; media-src 'self' https:; script-src 'self' 'unsafe-eval' " +
                hash + "; connect-src 'self' ipc: orvik://localhost https:");
}

// A page's own hashes follow the global ones in script-src; a page with no entry of its own gets
// only the global hash.
TEST(ContentSecurityPolicy, AddsAPagesOwnHashesAfterTheGlobalOnes) {
  FrontEndAssets assets;
  assets.global_script_hashes = {"'sha256-global'"};
  assets.page_script_hashes["/other.html"] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_NE(content_security_policy(assets, "/other.html").find("script-src 'self' 'unsafe-eval' 'sha256-global' 'sha256-a' 'sha256-b';"),
            std::string::npos);
  EXPECT_NE(content_security_policy(assets, "/index.html").find("script-src 'self' 'unsafe-eval' 'sha256-global';"),
            std::string::npos);
}

TEST(WindowIcon, IsThirtyTwoPixelsSquareWithTransparentCorners) {
  auto icon = embedded_window_icon_rgba();
  // 32 × 32 pixels of 4 RGBA bytes each, 4096 bytes in row-major order.
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon[3], 0);                     // top-left corner is outside the rounded square
  size_t centre = (16 * 32 + 4) * 4;        // the dark square left of the ribbon
  // Within each four-byte pixel, offset 3 is alpha and offset 0 is red, so this pixel is fully
  // opaque and its red channel is checked.
  EXPECT_EQ(icon[centre + 3], 255);
  EXPECT_EQ(icon[centre], 0x17);
}

TEST(Opener, AllowsOnlyTheFourPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (auto [url, allowed] : {Case{"https://example.com/a?b#c", true}, Case{"http://example.com", true},
                              Case{"mailto:someone@example.com", true}, Case{"tel:+4912345", true},
                              Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                              Case{"orvik://localhost/index.html", false}, Case{"HTTPS://example.com", false},
                              Case{"https:example.com", false}, Case{" https://example.com", false},
                              Case{"", false}, Case{"ftp://example.com", false}}) {
    EXPECT_EQ(opener_url_allowed(url), allowed) << url;
  }
}

TEST(PageRules, OnlyOurOwnPagesCallAndFramesStayHome) {
  struct Case {
    const char* uri;
    bool own;
    bool navigable;
  };
  for (auto [uri, own, navigable] : {
           Case{"orvik://localhost/index.html", true, true},
           Case{"orvik://localhost/", true, true},
           Case{"orvik://localhost/index.html#x", true, true},
           Case{"orvik://localhost.evil.example/index.html", false, false},
           Case{"orvik://localhost", false, false},
           Case{"orvik://other/index.html", false, false},
           Case{"ORVIK://localhost/index.html", false, false},
           Case{"https://example.com/", false, false},
           Case{"http://localhost/", false, false},
           Case{"file:///etc/passwd", false, false},
           Case{"data:text/html,<script>1</script>", false, false},
           Case{"about:blank", false, false},
           Case{"about:srcdoc", false, true},
           Case{"about:blank#x", false, false},
           Case{"", false, false},
       }) {
    EXPECT_EQ(is_own_page(uri), own) << uri;
    EXPECT_EQ(navigation_allowed(uri), navigable) << uri;
  }
}

TEST(PageRules, TheShellOffersOnlyTheOperationsTheFrontEndUses) {
  // The allow-list is exact: a bare "window." prefix, upper case, a trailing space and unlisted
  // names are all refused.
  for (const char* op : {"event.listen", "window.is_maximized", "window.minimize", "window.toggle_maximize",
                         "window.close", "window.destroy", "window.start_dragging", "dialog.open", "dialog.save",
                         "dialog.message", "opener.open_url"}) {
    EXPECT_TRUE(shell_operation_allowed(op)) << op;
  }
  // Showing, hiding, moving, resizing, restyling or creating windows, and the
  // opener's open-path, stay with the native side.
  for (const char* op : {"window.show", "window.hide", "window.set_size", "window.set_position", "window.center",
                         "window.maximize", "window.unmaximize", "window.set_title", "window.set_decorations",
                         "window.create", "webview.create", "opener.open_path", "event.emit", "app.hide",
                         "window.", "", "WINDOW.MINIMIZE", "window.minimize ", "dialog.ask"}) {
    EXPECT_FALSE(shell_operation_allowed(op)) << op;
  }
}

}  // namespace
}  // namespace orvik::shell
