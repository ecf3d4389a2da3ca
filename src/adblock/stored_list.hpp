#pragma once
// The ad-host list text the build carries (web/public/adblock-hosts.txt as
// stored). A link-time seam: the shipped program links the stored bytes; a test
// executable may link another text in their place.
#include <string_view>

namespace tovel::adblock {

std::string_view stored_ad_list();

}  // namespace tovel::adblock
