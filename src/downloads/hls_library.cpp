#include "downloads/hls_library.hpp"

extern "C" const char tovel_hls_library_begin[];
extern "C" const char tovel_hls_library_end[];

namespace tovel::downloads {

std::string_view hls_library() {
  return {tovel_hls_library_begin, static_cast<std::size_t>(tovel_hls_library_end - tovel_hls_library_begin)};
}

}  // namespace tovel::downloads
