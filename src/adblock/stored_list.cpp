/*
 * Forms one view from the two linked symbols; its length is the distance between them.
 */
#include "adblock/stored_list.hpp"

extern "C" const char tovel_ad_list_begin[];
extern "C" const char tovel_ad_list_end[];

namespace tovel::adblock {

std::string_view stored_ad_list() {
  return {tovel_ad_list_begin, static_cast<std::size_t>(tovel_ad_list_end - tovel_ad_list_begin)};
}

}  // namespace tovel::adblock
