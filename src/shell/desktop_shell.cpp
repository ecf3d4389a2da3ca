/*
 * Answers each attempt to create a desktop shell with an error.
 */
#include "shell/desktop_shell.hpp"

namespace tovel::shell {

Result<std::unique_ptr<DesktopShell>> create_desktop_shell(DesktopShellConfig) {
  return fail("Fensteroberfläche nicht verfügbar.");
}

}  // namespace tovel::shell
