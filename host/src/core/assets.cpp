/*
 * Resolves a request path to an entry of the built-in table and, as a separate step, unpacks that
 * entry's Brotli bytes into a string. The lookup itself decodes nothing.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace zefko::core {

const Asset* find_asset(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // "assets/a.js?v=1#top" is looked up as "assets/a.js"; "?x" becomes empty and so means
  // index.html below.
  if (const auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  if (path.empty()) path = "index.html";
  const auto assets = builtin_assets();
  const auto it = std::ranges::find(assets, path, &Asset::path);
  return it == assets.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // One pass yields at most 16 KiB. Data that breaks off early ends the loop asking for input,
  // which is not success, so the partial text is dropped.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace zefko::core
