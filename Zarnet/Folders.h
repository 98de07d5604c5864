// Where the program finds its resources and keeps its files.
//
// The resource folder (pictures and agreement texts) is ZARNET_RESOURCE_DIR when set, else the
// first of "<executable folder>/../res" (the build tree) and "<executable folder>/../share/zarnet"
// (an installation) that holds TessaranBK.png. The log "Zarnet.LOG" and the agreement flag
// "setting.ini" are kept in the resource folder while it is writable; otherwise in the user's
// state folder ($XDG_STATE_HOME, else ~/.local/state) and configuration folder ($XDG_CONFIG_HOME,
// else ~/.config), each in a sub-folder "zarnet".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Keltra.h"

namespace zarnet {

struct Environment {
  std::optional<std::string> resourceDir;  // ZARNET_RESOURCE_DIR
  std::optional<std::string> stateHome;    // XDG_STATE_HOME
  std::optional<std::string> configHome;   // XDG_CONFIG_HOME
  std::optional<std::string> home;         // HOME
  std::filesystem::path executableFolder;
};
Environment ReadEnvironment();

// The folders for that environment; the resource folder is empty when none was found. The state
// and configuration folders are created (mode 0700) when they are used and missing; empty when
// neither the XDG variable nor HOME names an absolute path. `writable` tells whether the program may
// write into a folder (the system's answer unless a test gives its own).
using WritableTest = std::function<bool(const std::filesystem::path&)>;
keltra::Folders FindFolders(const Environment& env, const WritableTest& writable = {});

}  // namespace zarnet
