#pragma once
// A page of one module script that drives the shell from a program of our own
// (the page probe, the shell benchmark): the page and its script are served as
// the embedded front end is, each a Brotli stream.
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace orvik::testing {

inline std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// The files point into this object: keep it alive while the shell runs.
class ScriptPage {
 public:
  // `script_path` with its leading "/".
  ScriptPage(std::string script_path, const std::string& script)
      : script_path_(std::move(script_path)),
        page_(brotli("<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" src=\"" +
                     script_path_ + "\"></script></head><body></body></html>")),
        script_(brotli(script)),
        files_{{{"/index.html", "text/html; charset=utf-8", page_},
                {script_path_, "text/javascript; charset=utf-8", script_}}} {}
  ScriptPage(const ScriptPage&) = delete;
  ScriptPage& operator=(const ScriptPage&) = delete;

  std::span<const shell::EmbeddedAsset> files() const { return files_; }

 private:
  std::string script_path_;
  std::vector<unsigned char> page_;
  std::vector<unsigned char> script_;
  std::array<shell::EmbeddedAsset, 2> files_;
};

}  // namespace orvik::testing
