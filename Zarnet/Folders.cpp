/*
 * Resolves the program's folders from a snapshot of environment variables and the executable's
 * location. ReadEnvironment takes the snapshot and treats unset and empty variables alike.
 * FindFolders then picks the resource folder. It keeps state and configuration there when that
 * folder is writable, otherwise in per-user XDG folders.
 */
#include "Folders.h"

#include <cstdlib>
#include <system_error>

#include "Files/Writable.h"
#include "Locale/Locale.h"

namespace zarnet {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool HoldsResources(const fs::path& folder) {
  std::error_code ec;
  // The background picture marks a folder as a resource folder. An error while checking counts as
  // absent.
  return !folder.empty() && fs::is_regular_file(folder / "TessaranBK.png", ec);
}

// An XDG base folder: the variable when it names an absolute path, else HOME/<fallback>.
fs::path BaseFolder(const std::optional<std::string>& variable, const std::optional<std::string>& home,
                    const char* fallback) {
  if (variable && fs::path(*variable).is_absolute()) return fs::path(*variable);
  // A relative variable or a relative HOME is ignored. For example, with XDG_STATE_HOME unset and
  // HOME=/home/u, the result is /home/u/.local/state.
  if (home && fs::path(*home).is_absolute()) return fs::path(*home) / fallback;
  return {};
}

fs::path OwnFolder(const fs::path& base) {
  if (base.empty()) return {};
  const fs::path folder = base / "zarnet";
  std::error_code ec;
  // Errors are ignored here: the folder is returned even if it could not be created or limited to
  // its owner.
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return folder;
}

}  // namespace

Environment ReadEnvironment() {
  Environment env;
  env.resourceDir = Variable("ZARNET_RESOURCE_DIR");
  env.stateHome = Variable("XDG_STATE_HOME");
  env.configHome = Variable("XDG_CONFIG_HOME");
  env.home = Variable("HOME");
  env.executableFolder = plat::ExecutableFolder();
  return env;
}

keltra::Folders FindFolders(const Environment& env, const WritableTest& writable) {
  keltra::Folders folders;
  if (env.resourceDir) {
    folders.resources = fs::path(*env.resourceDir);
  } else {
    for (const fs::path& candidate : {env.executableFolder / ".." / "res", env.executableFolder / ".." / "share" / "zarnet"}) {
      if (HoldsResources(candidate)) {
        // Normalising removes the "..", so /opt/x/bin/../res becomes /opt/x/res.
        folders.resources = candidate.lexically_normal();
        break;
      }
    }
  }
  const bool resourcesWritable = !folders.resources.empty() && (writable ? writable(folders.resources)
                                                                         : plat::files::IsWritableFolder(folders.resources));
  if (resourcesWritable) {
    folders.state = folders.resources;
    folders.config = folders.resources;
  } else {
    folders.state = OwnFolder(BaseFolder(env.stateHome, env.home, ".local/state"));
    folders.config = OwnFolder(BaseFolder(env.configHome, env.home, ".config"));
  }
  return folders;
}

}  // namespace zarnet
