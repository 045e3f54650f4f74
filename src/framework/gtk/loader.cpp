// The host build's side of the WebKitGTK backend: the module is loaded on first use,
// from the one place the build put it (never searched for along a path).
#include <dlfcn.h>

#include <mutex>

#include "framework/gtk/module.hpp"

namespace trellis {
namespace detail {
namespace {

struct Loaded {
  GtkModule module;
  std::string error;
};

const Loaded& gtk_module() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen(TRELLIS_GTK_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      loaded.error = std::string("cannot load the window backend: ") + (why ? why : TRELLIS_GTK_MODULE);
      return;
    }
    const auto entry = reinterpret_cast<GtkModuleEntry>(dlsym(handle, kGtkModuleEntry));
    if (entry) entry(&loaded.module);
    if (!loaded.module.run_backend || !loaded.module.folder_picker) {
      loaded.module = {};
      loaded.error = std::string("the window backend ") + TRELLIS_GTK_MODULE + " lacks its entry points";
    }
  });
  return loaded;
}

}  // namespace

std::expected<void, std::string> run_backend(std::shared_ptr<AppCore> core) {
  const Loaded& loaded = gtk_module();
  if (!loaded.module.run_backend) return std::unexpected(loaded.error);
  return loaded.module.run_backend(std::move(core));
}

}  // namespace detail

namespace dialog {
std::shared_ptr<FolderPicker> platform_folder_picker() {
  const auto& loaded = detail::gtk_module();
  if (!loaded.module.folder_picker) return no_folder_picker();
  return loaded.module.folder_picker();
}
}  // namespace dialog

}  // namespace trellis
