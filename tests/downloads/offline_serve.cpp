// tovel-offline-serve FOLDER: serves one download folder through the loopback
// media server, prints the page address and serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "downloads/offline_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovel-offline-serve FOLDER\n";
    return 2;
  }
  auto server = tovel::downloads::start_offline_server(argv[1]);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << server->url() << std::endl;
  // What arrives is dropped, not kept: only the end of the input counts.
  char block[4096];
  while (std::cin.read(block, sizeof block) || std::cin.gcount() > 0) {
  }
  return 0;
}
