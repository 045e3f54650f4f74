#include "engine/payload.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "engine/operation.hpp"
#include "engine/zip_reader.hpp"
#include "os/processors.hpp"

namespace engine {
namespace {

// Each worker's piece between the inflater and the file.
constexpr std::size_t kCopyBufferSize = 256 * 1024;
// Entries smaller than this are not worth a thread of their own (see unpack_all).
constexpr std::uint64_t kSideBySideMin = 64 * 1024;
constexpr std::string_view kNoPayload =
    "Не найдены файлы приложения (payload). В сборке они кладутся рядом с установщиком.";

// A "payload" folder beside the program, then one in the working folder.
os::Result<Payload> fallback_payload(os::System& sys) {
  if (const auto exe = sys.current_exe()) {
    if (const auto dir = parent_folder(*exe)) {
      std::string beside = join(*dir, product::kFallbackPayloadFolderName);
      if (is_folder(sys, beside)) return Payload{std::move(beside), false};
    }
  }
  std::string relative(product::kFallbackPayloadFolderName);
  if (is_folder(sys, relative)) return Payload{std::move(relative), false};
  return message(std::string(kNoPayload));
}

// Unpacks one entry below folder; false on any failure, or when stop is set before the
// entry is done. An entry whose name leads outside the folder is passed over.
bool unpack_entry(os::System& sys, const zip::Archive& archive, std::size_t index, const std::string& folder,
                  std::span<std::uint8_t> buffer, const std::atomic<bool>& stop) {
  const zip::Entry& entry = archive.entries()[index];
  if (entry.encrypted()) return false;
  auto reader = archive.open_entry(index);
  if (!reader) return false;
  if (!zip::is_enclosed(entry.name)) return true;

  const std::string target = join(folder, entry.name);
  if (zip::is_folder_name(entry.name)) return sys.create_dirs(target).has_value();
  if (const auto parent = parent_folder(target)) {
    if (!sys.create_dirs(*parent)) return false;
  }
  auto file = sys.create_file(target);
  if (!file) return false;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const auto n = reader->read(buffer);
    if (!n) return false;
    if (*n == 0) break;
    if (!(*file)->write(std::as_bytes(buffer.first(*n)))) return false;
  }
  return (*file)->close().has_value();
}

// A key under which two names that the file system may take for the same file meet:
// components as the enclosed name resolves them, ASCII letters in lower case, any
// other character as "?", a stream suffix and trailing dots and spaces cut off. Names
// that differ here may still meet only through case rules beyond ASCII, which the "?"
// already folds together.
std::string target_key(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = i;
    while (j < name.size() && name[j] != '\\' && name[j] != '/') ++j;
    std::string part;
    for (std::size_t k = i; k < j; ++k) {
      const auto c = static_cast<unsigned char>(name[k]);
      if (c == ':') break;
      if (c < 0x80) {
        part += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      } else if ((c & 0xC0) != 0x80) {
        part += '?';  // the first byte of a character beyond ASCII
      }
    }
    if (part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string key;
  for (const auto& part : parts) key += part + '\\';
  return key;
}

// A run of entries that one worker unpacks one after another in directory order.
struct Job {
  std::vector<std::size_t> entries;
  std::uint64_t size = 0;  // unpacked bytes
};

// The entries, grouped so that entries which may write the same target are handled
// by one worker; the groups largest first.
std::vector<Job> unpack_jobs(const zip::Archive& archive) {
  std::vector<Job> jobs;
  std::map<std::string, std::size_t> by_key;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [it, added] = by_key.try_emplace(target_key(entries[i].name), jobs.size());
    if (added) jobs.emplace_back();
    jobs[it->second].entries.push_back(i);
    jobs[it->second].size += entries[i].size;
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.size > b.size; });
  return jobs;
}

// Unpacks every entry below folder, a few at a time; false when any entry failed.
// Helper threads take jobs from the large end, largest first, and this thread from the
// small end. Small jobs are shared by this thread and the first helper only: more
// threads than two making many small files in one folder only wait for each other.
// After the first failure no further job is started and those under way stop.
bool unpack_all(os::System& sys, const zip::Archive& archive, const std::string& folder) {
  const auto jobs = unpack_jobs(archive);
  std::mutex queue;
  std::size_t front = 0, back = jobs.size();  // the jobs not yet taken
  std::atomic<bool> failed{false};
  // worker 0 is this thread, 1 the first helper.
  const auto take = [&](std::size_t worker) -> const Job* {
    const std::lock_guard lock(queue);
    if (front == back || failed.load()) return nullptr;
    if (worker == 0) return &jobs[--back];
    if (worker == 1 || jobs[front].size >= kSideBySideMin) return &jobs[front++];
    return nullptr;
  };
  const auto work = [&](std::size_t worker) {
    const auto buffer = std::make_unique<std::uint8_t[]>(kCopyBufferSize);
    while (const Job* job = take(worker)) {
      for (const std::size_t index : job->entries) {
        if (!unpack_entry(sys, archive, index, folder, {buffer.get(), kCopyBufferSize}, failed)) {
          failed.store(true);
          return;
        }
      }
    }
  };
  const auto large = static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.size >= kSideBySideMin; }));
  const std::size_t workers =
      std::min<std::size_t>({os::usable_processors(), std::max<std::size_t>(large, 1) + 1, jobs.size()});
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the work
    }
  }
  work(0);
  for (auto& helper : helpers) helper.join();
  return !failed.load();
}

}  // namespace

os::Result<Payload> prepare_payload(os::System& sys, std::span<const std::uint8_t> bytes) {
  const auto folder = payload_folder(sys);
  if (!folder) return fallback_payload(sys);
  // Whatever stands there goes: a folder with what is below it, a file, or a link as a
  // link. The folder is then made afresh or not used, so nothing is unpacked through
  // something another program put there.
  (void)sys.remove_tree(*folder);
  (void)sys.remove_file(*folder);
  if (const auto parent = parent_folder(*folder)) (void)sys.create_dirs(*parent);
  if (!sys.create_dir(*folder)) return fallback_payload(sys);
  const auto archive = zip::Archive::open(bytes);
  if (!archive || !unpack_all(sys, *archive, *folder)) {
    remove_unpacked_payload(sys, {*folder, true});
    return fallback_payload(sys);
  }
  return Payload{*folder, true};
}

os::Result<Payload> prepare_payload(os::System& sys) { return prepare_payload(sys, embedded_payload()); }

void remove_unpacked_payload(os::System& sys, const Payload& payload) {
  if (payload.unpacked) (void)sys.remove_tree(payload.folder);
}

std::vector<std::string> payload_entry_names(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> names;
  if (const auto archive = zip::Archive::open(bytes)) {
    for (const auto& entry : archive->entries()) names.push_back(entry.name);
  }
  return names;
}

}  // namespace engine
