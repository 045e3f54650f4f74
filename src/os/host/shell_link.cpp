// Shell links as small text files: target, working folder, icon.
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "os/host/host_system.hpp"

namespace os {
namespace fs = std::filesystem;

namespace {

// The settings that a shell link holds, shared by the link and each PersistFile taken from it.
struct LinkData {
  std::string target, working_directory, icon_path;
  int icon_index = 0;
};

class HostPersistFile : public PersistFile {
 public:
  // Shares the link's data, as IPersistFile is the same object as IShellLinkW.
  HostPersistFile(HostSystem& sys, std::shared_ptr<const LinkData> data) : sys_(sys), data_(std::move(data)) {}
  // Writes four key=value lines to the host path; the remember flag has no effect. An open failure
  // reports the path-not-found COM text, and a write failure the unspecified-error text.
  Status save(std::string_view path, bool) override {
    std::ofstream out(sys_.to_host(path), std::ios::trunc);
    if (!out) return fail("The system cannot find the path specified. (0x80070003)", 0x80070003);
    out << "target=" << data_->target << "\nworkdir=" << data_->working_directory << "\nicon=" << data_->icon_path
        << "\nindex=" << data_->icon_index << "\n";
    if (!out) return fail("Unspecified error (0x80004005)", 0x80004005);
    return {};
  }

 private:
  HostSystem& sys_;
  std::shared_ptr<const LinkData> data_;
};

// The setters write the shared data, so a PersistFile taken earlier also saves settings made after
// it was taken.
class HostShellLink : public ShellLink {
 public:
  explicit HostShellLink(HostSystem& sys) : sys_(sys) {}
  Status set_path(std::string_view target) override {
    data_->target = target;
    return {};
  }
  Status set_working_directory(std::string_view folder) override {
    data_->working_directory = folder;
    return {};
  }
  Status set_icon_location(std::string_view path, int index) override {
    data_->icon_path = path;
    data_->icon_index = index;
    return {};
  }
  Result<std::unique_ptr<PersistFile>> query_persist_file() override {
    return std::make_unique<HostPersistFile>(sys_, data_);
  }

 private:
  HostSystem& sys_;
  // Made with the link, so query_persist_file never sees an empty pointer.
  std::shared_ptr<LinkData> data_ = std::make_shared<LinkData>();
};

}  // namespace

namespace {
// Initialisations of COM on this thread not yet undone.
thread_local int com_depth = 0;
}  // namespace

// The count is per thread, so create_shell_link succeeds only on a thread that has initialised
// COM.
void HostSystem::com_initialize() { ++com_depth; }
void HostSystem::com_uninitialize() {
  // An extra uninitialise leaves the count at zero.
  if (com_depth > 0) --com_depth;
}

Result<std::unique_ptr<ShellLink>> HostSystem::create_shell_link() {
  // Fails before any link exists when this thread's count is zero.
  if (com_depth == 0) return fail("CoInitialize has not been called. (0x800401F0)", 0x800401F0);
  return std::make_unique<HostShellLink>(*this);
}

// Lines without '=' and unknown keys are skipped, and a repeated key overrides the earlier one; a
// value runs to the end of its line, so "target=C:\\a=b" gives "C:\\a=b".
Result<ShellLinkInfo> HostSystem::read_shell_link(std::string_view link_path) {
  std::ifstream in(to_host(link_path));
  // Any failure to open the file is reported as ENOENT.
  if (!in) return std::unexpected(errno_error(ENOENT));
  ShellLinkInfo info;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "target") info.target = value;
    if (key == "workdir") info.working_directory = value;
    if (key == "icon") info.icon_path = value;
    if (key == "index") info.icon_index = std::stoi(value);
  }
  return info;
}

}  // namespace os
