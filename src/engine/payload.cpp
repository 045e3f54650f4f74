#include "engine/payload.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// How unpacking ended: an archive that fails its checks sends the install to the
// fallback folders; a folder or file that cannot be written does not.
enum class Unpacked { Done, BadArchive, WriteFailed, Stopped };

// Unpacks one entry below folder. An entry whose name leads outside the folder is
// passed over. Stopped when stop is set before the entry is done.
Unpacked unpack_entry(os::System& sys, const zip::Archive& archive, std::size_t index, const std::string& folder,
                      std::span<std::uint8_t> buffer, const std::atomic<bool>& stop) {
  const zip::Entry& entry = archive.entries()[index];
  if (entry.encrypted()) return Unpacked::BadArchive;
  auto reader = archive.open_entry(index);
  if (!reader) return Unpacked::BadArchive;
  if (!zip::is_enclosed(entry.name)) return Unpacked::Done;

  const std::string target = join(folder, entry.name);
  if (zip::is_folder_name(entry.name)) return sys.create_dirs(target) ? Unpacked::Done : Unpacked::WriteFailed;
  if (const auto parent = parent_folder(target)) {
    if (!sys.create_dirs(*parent)) return Unpacked::WriteFailed;
  }
  auto file = sys.create_file(target);
  if (!file) return Unpacked::WriteFailed;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return Unpacked::Stopped;
    const auto n = reader->read(buffer);
    if (!n) return Unpacked::BadArchive;
    if (*n == 0) break;
    if (!(*file)->write(std::as_bytes(buffer.first(*n)))) return Unpacked::WriteFailed;
  }
  return (*file)->close() ? Unpacked::Done : Unpacked::WriteFailed;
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

// Unpacks every entry below folder, a few at a time; the first failure is the outcome.
// Helper threads take jobs from the large end, largest first, and this thread from the
// small end. Small jobs are shared by this thread and the first helper only: more
// threads than two making many small files in one folder only wait for each other.
// After the first failure no further job is started and those under way stop.
Unpacked unpack_all(os::System& sys, const zip::Archive& archive, const std::string& folder) {
  const auto jobs = unpack_jobs(archive);
  std::mutex queue;
  std::size_t front = 0, back = jobs.size();  // the jobs not yet taken
  std::atomic<bool> failed{false};
  std::atomic<Unpacked> outcome{Unpacked::Done};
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
        const Unpacked done = unpack_entry(sys, archive, index, folder, {buffer.get(), kCopyBufferSize}, failed);
        if (done != Unpacked::Done) {
          if (done != Unpacked::Stopped) {
            Unpacked first = Unpacked::Done;
            outcome.compare_exchange_strong(first, done);
          }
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
  return outcome.load();
}

// The folder to unpack into, made for this process alone: the payload folder when it
// can be made afresh, else a new one beside it under a name of its own.
struct UnpackFolder {
  std::string path;
  std::shared_ptr<os::Held> hold;
};

std::optional<UnpackFolder> make_unpack_folder(os::System& sys, const std::string& folder) {
  if (auto held = sys.create_private_dir(folder)) return UnpackFolder{folder, std::move(*held)};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = folder + "-" + random_hex(sys);
    if (auto held = sys.create_private_dir(path)) return UnpackFolder{std::move(path), std::move(*held)};
  }
  return std::nullopt;
}

}  // namespace

os::Result<Payload> prepare_payload(os::System& sys, std::span<const std::uint8_t> bytes) {
  // Only a program without a usable archive takes its files from a fallback folder.
  const auto archive = zip::Archive::open(bytes);
  if (!archive) return fallback_payload(sys);
  const auto folder = payload_folder(sys);
  if (!folder) return message(std::string(kNoPayload));
  // What stands there goes only when it is an earlier run's unpack folder: a plain folder
  // (no link, as its handle tells) with the owner and access this program gives one.
  // Anything else is left untouched, and the folder is made afresh beside it under a
  // name of its own; nothing is unpacked through something another program put there.
  if (auto earlier = sys.hold_dir(*folder)) {
    const auto mine = (*earlier)->is_private();
    earlier->reset();  // a held folder cannot be removed
    // A link put there meanwhile goes as a link; the removal goes into no link.
    if (mine && *mine) (void)sys.remove_tree(*folder);
  }
  if (const auto parent = parent_folder(*folder)) (void)sys.create_dirs(*parent);
  auto made = make_unpack_folder(sys, *folder);
  if (!made) return message(std::string(kNoPayload));
  Payload payload{made->path, true, std::move(made->hold)};
  switch (unpack_all(sys, *archive, payload.folder)) {
    case Unpacked::Done:
      return payload;
    case Unpacked::BadArchive:
      remove_unpacked_payload(sys, payload);
      return fallback_payload(sys);
    default:
      remove_unpacked_payload(sys, payload);
      return message(std::string(kNoPayload));
  }
}

os::Result<Payload> prepare_payload(os::System& sys) { return prepare_payload(sys, embedded_payload()); }

void remove_unpacked_payload(os::System& sys, const Payload& payload) {
  payload.hold.reset();  // a held folder cannot be removed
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
