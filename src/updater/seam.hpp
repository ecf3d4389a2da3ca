#pragma once
// Where update requests go and which key they are checked with, when not the
// build's own. Only test binaries fill it (a pinned loopback fixture with its
// test CA and a key made by the test); the shipped program leaves it empty and
// reads nothing that could fill it.
#include <optional>
#include <string>
#include <vector>

namespace tovel::updater {

struct UpdaterSeam {
  std::vector<std::string> connect_to;  // "host:port:address:port" entries
  std::optional<std::string> ca_file;   // trust anchors in place of the system store
  std::optional<std::string> pubkey;    // base64 of a minisign public-key file
};

}  // namespace tovel::updater
