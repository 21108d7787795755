#pragma once
// The embedded front end: the page, its one script module and its stylesheet,
// each one Brotli stream, looked up by exact request path; and the content
// security policy the page is served with.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace orvik::shell {

struct EmbeddedAsset {
  std::string_view path;          // with its leading "/"
  std::string_view content_type;  // with its charset
  std::span<const unsigned char> brotli;
};

struct FrontEndAssets {
  std::span<const EmbeddedAsset> files;
  // Hash sources allowed on every page, e.g. "'sha256-…'".
  std::vector<std::string> global_script_hashes;
  // Further hash sources per page path.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};

// The asset stored under exactly this path, or null.
const EmbeddedAsset* find_asset(const FrontEndAssets& assets, std::string_view path);

// The bytes as served.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Our command calls never leave the page's own origin.
inline constexpr std::string_view kIpcOrigin = "orvik://localhost";

// The policy sent with an HTML page: the fixed directives, with the global and
// the page's own script hashes added to script-src.
std::string content_security_policy(const FrontEndAssets& assets, std::string_view page_path);

// Whether a URI is one of the application's own pages; only those may call the
// native side.
bool is_own_page(std::string_view uri);

// Whether a frame may navigate there: our own pages, and the srcdoc documents
// of the page's own frames. Everything else is refused, "about:blank" too
// (a frame begins empty without a navigation).
bool navigation_allowed(std::string_view uri);

// The shell operations the page may call: exactly those the front end uses.
// Every other operation is refused before anything runs.
bool shell_operation_allowed(std::string_view op);

// Whether the opener may hand this URL to the system: "mailto:*", "tel:*",
// "http://*" and "https://*".
bool opener_url_allowed(std::string_view url);

// The data of the build: the three files, the script module's hash source and
// the 32 × 32 RGBA window icon.
std::span<const EmbeddedAsset> embedded_files();
std::string_view embedded_script_hash();
std::span<const unsigned char> embedded_window_icon_rgba();
inline constexpr int kWindowIconSize = 32;

}  // namespace orvik::shell
