// The shipped program's side of the fixture seam: nothing is ever redirected.
#include "net/test_seam.hpp"

namespace tovel::net::seam {

std::optional<std::uint16_t> fixture_port(std::string_view, std::uint16_t) { return std::nullopt; }

std::optional<std::string> ca_file() { return std::nullopt; }

}  // namespace tovel::net::seam
