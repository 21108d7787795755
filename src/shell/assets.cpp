/*
 * Decodes the embedded front-end files and holds the shell's allow-lists. find_asset picks a file
 * by exact path, decompress_asset inflates its Brotli bytes, and content_security_policy builds
 * the header that serve sends with HTML. The remaining predicates decide which URIs, shell
 * operations and URLs are let through.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace orvik::shell {

// Linear scan with an exact, case-sensitive comparison, so two paths that differ only in case are
// different assets.
const EmbeddedAsset* find_asset(const FrontEndAssets& assets, std::string_view path) {
  for (const auto& file : assets.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Each pass drains at most 16 KiB into out. The loop ends on success, on a decoder error, or when
// the decoder wants more input than the asset holds. That last case counts as invalid, and so do
// bytes left over after the stream's end.
Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return make_error("Could not start the Brotli decoder");
  const std::uint8_t* next_in = asset.brotli.data();
  size_t available_in = asset.brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  // The decoder is destroyed before the result is checked, so both outcomes free it.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return make_error("The embedded asset " + std::string(asset.path) + " is not a valid Brotli stream");
  }
  return out;
}

// For example, global hashes h1 and page hashes h2 for the requested path give "script-src 'self'
// 'unsafe-eval' h1 h2". A path with no entry gets only the global ones.
std::string content_security_policy(const FrontEndAssets& assets, std::string_view page_path) {
  std::string script_src = "script-src 'self' 'unsafe-eval'";
  for (const auto& hash : assets.global_script_hashes) script_src += " " + hash;
  if (auto it = assets.page_script_hashes.find(page_path); it != assets.page_script_hashes.end()) {
    for (const auto& hash : it->second) script_src += " " + hash;
  }
  return "default-src 'self'; img-src 'self' asset: https: data:; style-src 'self' 'unsafe-inline' https:; "
         "font-src 'self' https: data:; media-src 'self' https:; " +
         script_src + "; connect-src 'self' ipc: " + std::string(kIpcOrigin) + " https:";
}

bool is_own_page(std::string_view uri) { return uri.starts_with("orvik://localhost/"); }

bool navigation_allowed(std::string_view uri) {
  // "about:blank" would leave a blank main frame without the title bar; the
  // page's own frames begin empty without asking, and the saved-copy viewer's
  // frame loads its srcdoc.
  return is_own_page(uri) || uri == "about:srcdoc";
}

// An exact, case-sensitive match against the fixed list.
bool shell_operation_allowed(std::string_view op) {
  for (std::string_view allowed :
       {"event.listen", "window.is_maximized", "window.minimize", "window.toggle_maximize", "window.close",
        "window.destroy", "window.start_dragging", "dialog.open", "dialog.save", "dialog.message",
        "opener.open_url"}) {
    if (op == allowed) return true;
  }
  return false;
}

bool opener_url_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace orvik::shell
