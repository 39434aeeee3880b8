// Process entry of zephryn-net on POSIX systems: the arguments as they
// are (UTF-8 on any system this is built for), and a closed pipe reported
// as a write error rather than ending the process unseen.
#include <csignal>
#include <string>
#include <vector>

#include "tool.hpp"

int main(int argc, char** argv) {
  (void)std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zephryn::net_tool::run_tool(args);
}
