#include "downloads/fetch_media.hpp"

namespace tovel::downloads {

Result<void> fetch_media(const net::Url&, const std::optional<net::Url>&, std::string_view,
                         const std::filesystem::path&, TransferContext&) {
  return fail("Medienübertragung ist noch nicht verfügbar.");
}

}  // namespace tovel::downloads
