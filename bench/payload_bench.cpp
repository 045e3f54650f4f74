// Install speed on the host build, measured in one run against what a user would do
// by hand with the same archive: the setup program's silent install (the program
// itself, its payload taken from the archive file) against `unzip -q` followed by
// `cp -r` of the unpacked folder, into the same folders of the machine. Each runs in a child process whose wall time and
// peak resident memory are measured, first on every core, then pinned to one core
// (as `taskset -c 0` pins). Two payloads: one shaped like the shipped one, and 2,000
// small files in one folder. The unpack step alone is timed against `unzip -q` too.
//
//   payload_bench [--work DIR] [--rounds N] [--setup PROGRAM] [--removal-only]
//
// --setup times another build of the setup program (one made with the payload taken
// from KORVALEN_BENCH_PAYLOAD, as bench/ makes it), e.g. an earlier one.
//
// The payloads (generated to compress about as the shipped files do) and their
// archives are made once and kept in the work folder.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "engine/product_files.hpp"
#include "engine/protected_places.hpp"
#include "engine/zip_reader.hpp"
#include "os/host/host_system.hpp"

namespace {
namespace fs = std::filesystem;

struct Shape {
  const char* name;  // relative, with slashes
  std::size_t packed;
  std::size_t size;
};

// The shipped payload's entries, packed and unpacked sizes.
constexpr Shape kShipped[] = {
    {"binaries/geoip.dat", 3'731'114, 16'635'240},
    {"binaries/geosite.dat", 3'597'620, 10'973'728},
    {"binaries/hysteria.exe", 9'090'922, 24'415'488},
    {"binaries/korvalen-service.exe", 696'124, 1'810'184},
    {"binaries/sing-box.exe", 27'649'130, 81'955'080},
    {"binaries/wintun.dll", 196'812, 427'552},
    {"binaries/xray.exe", 14'161'675, 37'377'288},
    {"resources/icon.ico", 64'962, 65'763},
    {"korvalen-connect.exe", 5'114'274, 15'472'128},
};
constexpr int kShapeVersion = 1;
constexpr std::size_t kShippedProgramSize = 3'137'192;  // korvalen-setup.exe

// Bytes that deflate the way program code and data do: a mix of noise, literals from a
// skewed alphabet and short back-references. noise (0..1) sets how compressible.
std::string generate(std::size_t size, double noise, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::geometric_distribution<int> extra_length(0.12);
  std::geometric_distribution<int> near(0.01);
  std::uniform_int_distribution<int> far(1, 32768);
  static constexpr unsigned char kCommon[] = {0x00, 0x00, 0x00, 0xFF, 0x48, 0x89, 0x8B, 0x0F, 0xE8, 0x24, 0x01, 0x45,
                                             0x10, 0x20, 0x74, 0x75, 0xC3, 0x4C, 0x8D, 0x83, 0x85, 0x44, 0x08, 0x40};
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    const double u = unit(rng);
    if (u < noise || out.size() < 64) {
      out.push_back(static_cast<char>(rng()));
    } else if (u < noise + (1 - noise) * 0.35) {
      out.push_back(static_cast<char>(kCommon[rng() % sizeof kCommon]));
    } else {
      const std::size_t distance =
          std::min<std::size_t>(out.size(), unit(rng) < 0.8 ? 1 + near(rng) : static_cast<std::size_t>(far(rng)));
      const std::size_t length = std::min<std::size_t>(3 + extra_length(rng), size - out.size());
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
  }
  return out;
}

constexpr int kManyFiles = 2000;
constexpr int kManyVersion = 1;

double deflate_ratio(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::vector<Bytef> packed(n);
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  return static_cast<double>(n) / static_cast<double>(data.size());
}

// The noise level at which a sample deflates to the wanted ratio.
double calibrate(double ratio, std::uint32_t seed) {
  double low = 0, high = 1;
  for (int i = 0; i < 12; ++i) {
    const double mid = (low + high) / 2;
    (deflate_ratio(generate(1 << 20, mid, seed)) < ratio ? low : high) = mid;
  }
  return (low + high) / 2;
}

struct Measure {
  double seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

struct Run {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  int cores = 0;       // pinned to the first this many cores (as `taskset -c 0-N` pins); 0: every one
  bool quiet = false;  // standard output and error to the null device
  // Timed until its standard output has ended too: a program that hands its work to a
  // copy of itself (the removal's relocation) is timed to the copy's end.
  bool until_output_ends = false;
};

// Runs a program and waits for it. fork, not vfork: a peak resident size carries over
// an exec, so the child must start from this small process, not share its memory.
Measure measure(const Run& run) {
  std::vector<char*> args;
  for (const auto& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  int out_pipe[2] = {-1, -1};
  if (run.until_output_ends && pipe(out_pipe) != 0) return m;
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    for (const auto& [name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
    if (run.cores > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int i = 0; i < run.cores; ++i) CPU_SET(i, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    if (run.quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (run.until_output_ends) {
      dup2(out_pipe[1], 1);
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  if (run.until_output_ends) {
    close(out_pipe[1]);
    char sink[4096];
    while (read(out_pipe[0], sink, sizeof sink) > 0) {
    }
    close(out_pipe[0]);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void pack(const fs::path& data, const fs::path& archive) {
  if (!measure({.argv = {KORVALEN_PYTHON, KORVALEN_PACKER, data.string(), archive.string()}}).ok) {
    std::fprintf(stderr, "packing failed\n");
    std::exit(2);
  }
}

// The shipped-shape payload: work/shipped and work/shipped.zip.
void make_shipped(const fs::path& work) {
  const fs::path data = work / "shipped";
  const fs::path marker = work / ("shipped-" + std::to_string(kShapeVersion));
  if (fs::exists(marker) && fs::exists(work / "shipped.zip")) return;
  fs::remove_all(data);
  std::uint32_t seed = 1;
  for (const Shape& shape : kShipped) {
    const double ratio = static_cast<double>(shape.packed) / static_cast<double>(shape.size);
    const double noise = calibrate(ratio, seed);
    write_file(data / shape.name, generate(shape.size, noise, seed++));
    std::fprintf(stderr, "generated %-30s %10zu bytes (noise %.3f)\n", shape.name, shape.size, noise);
  }
  pack(data, work / "shipped.zip");
  std::ofstream{marker};
}

// 2,000 small files in one folder, and the client program: work/many and work/many.zip.
void make_many(const fs::path& work) {
  const fs::path data = work / "many";
  const fs::path marker = work / ("many-" + std::to_string(kManyVersion));
  if (fs::exists(marker) && fs::exists(work / "many.zip")) return;
  fs::remove_all(data);
  std::mt19937 rng(7);
  for (int i = 0; i < kManyFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%04d.dat", i);
    write_file(data / "resources" / name, generate(512 + rng() % 8192, 0.3, 1000 + i));
  }
  write_file(data / "korvalen-connect.exe", generate(1 << 20, 0.3, 5));
  pack(data, work / "many.zip");
  std::ofstream{marker};
}

long own_peak_rss_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A file mapped read-only, as the program's own data is: pages come in as touched.
std::span<const std::uint8_t> map_file(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return {};
  return {static_cast<const std::uint8_t*>(mapped), size};
}

// The child of the unpack step alone: the archive mapped, then unpacked into the
// machine under root.
int child_prepare(const char* root, const char* archive_path) {
  const auto archive = map_file(archive_path);
  if (archive.empty()) return 3;
  os::HostSystem sys(root);
  const auto result = engine::prepare_payload(sys, archive);
  if (!result || !result->unpacked) {
    std::fprintf(stderr, "prepare_payload: %s\n", result ? result->folder.c_str() : result.error().text.c_str());
    return 1;
  }
  return 0;
}

// The child of the removal of an install folder: the archive mapped, its files told
// by name and content against it ("uninstall.exe" against the program at self), as a
// removal does; or, for the baseline, as removals used to: the top level's names only.
int child_remove(const char* root, const char* archive_path, const char* folder_host, const char* self, bool names_only) {
  const auto archive = map_file(archive_path);
  if (archive.empty()) return 3;
  os::HostSystem sys(root);
  const std::string folder = sys.to_windows(folder_host);
  if (names_only) {
    std::vector<std::string> top;
    for (const auto& name : engine::payload_entry_names(archive)) {
      const std::string key = engine::ProductFiles::key_of(name);
      top.push_back(key.substr(0, key.find('\\')));
    }
    top.emplace_back("uninstall.exe");
    bool whole = !engine::is_protected_location(sys, folder);
    if (const auto entries = sys.list(folder)) {
      for (const auto& e : *entries) {
        whole = whole && e && std::find(top.begin(), top.end(), engine::ProductFiles::key_of(e->name)) != top.end();
      }
    }
    if (!whole || !sys.remove_tree(folder)) return 1;
  } else {
    engine::ProductFiles files(archive, sys.to_windows(self));
    engine::remove_install_folder(sys, folder, files);
  }
  return fs::exists(folder_host) ? 1 : 0;
}

// The machine's load, as /proc/loadavg tells it: other work shares these cores.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Whether every file below a is also below b with the same bytes.
bool same_files(const fs::path& a, const fs::path& b) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(a)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    std::ifstream x(entry.path(), std::ios::binary), y(b / fs::relative(entry.path(), a), std::ios::binary);
    if (!x || !y) return false;
    if (!std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {})) return false;
  }
  return count > 0;
}

struct Comparison {
  double ours = 0;
  std::vector<double> theirs;  // one per baseline
  long our_rss_kib = 0;
  double ratio(std::size_t baseline) const { return ours / theirs[baseline]; }
};

// Takes turns among the runs (ours, then each baseline, the order turning each round),
// each after removing what the others left, and takes the median wall time of each;
// the page cache is flushed before every run.
Comparison compare(int rounds, const std::function<void()>& clean, const Run& mine, const std::vector<Run>& baselines) {
  std::vector<const Run*> runs{&mine};
  for (const Run& run : baselines) runs.push_back(&run);
  std::vector<std::vector<double>> times(runs.size());
  Comparison c;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < runs.size(); ++turn) {
      const std::size_t which = (turn + static_cast<std::size_t>(round)) % runs.size();
      clean();
      sync();
      const Measure m = measure(*runs[which]);
      if (!m.ok && which == 0) {
        std::fprintf(stderr, "%s failed\n", mine.argv[0].c_str());
        std::exit(1);
      }
      times[which].push_back(m.seconds);
      if (which == 0) c.our_rss_kib = std::max(c.our_rss_kib, m.max_rss_kib);
    }
  }
  c.ours = median(times[0]);
  for (std::size_t i = 1; i < runs.size(); ++i) c.theirs.push_back(median(times[i]));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child-prepare") == 0) return child_prepare(argv[2], argv[3]);

  if (argc == 7 && std::strcmp(argv[1], "--child-remove") == 0) {
    return child_remove(argv[2], argv[3], argv[4], argv[5], std::strcmp(argv[6], "names") == 0);
  }

  fs::path work = fs::current_path() / "bench-work";
  int rounds = 5;
  std::string setup = KORVALEN_SETUP_BENCH;
  bool removal_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--removal-only") == 0) removal_only = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--setup") == 0) setup = argv[i + 1];
  }
  work = fs::absolute(work);
  fs::create_directories(work);
  // A peak resident size carries over fork and exec, so this process stays small: the
  // payloads are made in a child, and the archive is only mapped here (its directory read).
  std::fflush(nullptr);
  if (const pid_t maker = fork(); maker == 0) {
    make_shipped(work);
    make_many(work);
    _exit(0);
  } else {
    int status = 0;
    waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  }

  const fs::path shipped = work / "shipped.zip";
  const auto bytes = map_file(shipped);
  const std::size_t archive_size = bytes.size();
  const auto zip = engine::zip::Archive::open(bytes);
  if (!zip) {
    std::fprintf(stderr, "the archive does not open\n");
    return 2;
  }
  std::printf("shipped-shape payload: %zu entries, archive %zu bytes\n", zip->entries().size(), bytes.size());
  std::printf("  %-32s %12s %12s %12s\n", "entry", "unpacked", "packed", "shipped");
  std::size_t unpacked = 0;
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    const auto& e = zip->entries()[i];
    unpacked += e.size;
    std::printf("  %-32s %12u %12u %12zu\n", e.name.c_str(), e.size, e.packed_size, kShipped[i].packed);
  }
  std::printf("  %-32s %12zu %12zu\n", "total", unpacked, bytes.size());
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  const int cores = CPU_COUNT(&cpus);
  std::printf("load average at the start: %s", load_average().c_str());
  std::printf("cores: %d; rounds: %d (median wall time of each); peak RSS of this process: %ld KiB\n\n", cores,
              rounds, own_peak_rss_kib());

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path machine = work / "machine";
  const fs::path temp = machine / "drive_c/users" / os::HostSystem::kUserName / "AppData/Local/Temp";
  const fs::path payload_dir = temp / "korvalen-payload";
  const fs::path installed = machine / "drive_c/bench";
  // By hand, the archive is unpacked into the same temporary folder and copied into
  // the same folder of programs as the install uses: both pay the same path lengths.
  const fs::path unzipped = temp / "by-hand", copied = machine / "drive_c/by-hand";
  const auto clean = [&] {
    for (const auto& p : {payload_dir, installed, unzipped, copied}) fs::remove_all(p);
  };
  const auto install = [&](const fs::path& archive, int cores) {
    return Run{.argv = {setup, "--install-silent", "C:\\bench\\Korvalen Connect"},
               .env = {{"KORVALEN_HOST_ROOT", machine.string()}, {"KORVALEN_BENCH_PAYLOAD", archive.string()}},
               .cores = cores,
               .quiet = true};
  };
  // unzip warns (exit 1) about the backslashes it turns into slashes: its status is not ours.
  // With remove, the unpacked folder is removed after the copy, as the install does.
  const auto by_hand = [&](const fs::path& archive, int cores, bool remove) {
    std::string script = "unzip -q -o '" + archive.string() + "' -d '" + unzipped.string() + "'; cp -r '" +
                         unzipped.string() + "' '" + copied.string() + "'";
    if (remove) script += " && rm -r '" + unzipped.string() + "'";
    return Run{.argv = {"sh", "-c", script}, .cores = cores, .quiet = true};
  };
  const auto both = [&](const fs::path& archive, int cores) {
    return std::vector<Run>{by_hand(archive, cores, false), by_hand(archive, cores, true)};
  };

  bool met = true;
  const double rss_limit_kib = static_cast<double>(archive_size) / 1024 + 32 * 1024;
  std::printf("baseline A: unzip -q, then cp -r; baseline B: the same, then rm -r of the unpacked folder (the\n"
              "same work as the install, which removes its unpacked copy). Goals are for B.\n\n");
  std::printf("%-40s %8s %8s %6s %8s %6s %5s %12s\n", "", "ours s", "A s", "ratio", "B s", "ratio", "goal",
              "peak RSS KiB");
  // goal 0: shown, not judged.
  const auto row = [&](const char* what, const Comparison& c, double goal) {
    const std::size_t judged = c.theirs.size() - 1;
    met = met && (goal == 0 || c.ratio(judged) <= goal);
    if (c.theirs.size() == 2) {
      std::printf("%-40s %8.3f %8.3f %6.3f %8.3f %6.3f %5.2f %12ld\n", what, c.ours, c.theirs[0], c.ratio(0),
                  c.theirs[1], c.ratio(1), goal, c.our_rss_kib);
    } else {
      std::printf("%-40s %8.3f %8.3f %6.3f %8s %6s %5.2f %12ld\n", what, c.ours, c.theirs[0], c.ratio(0), "", "",
                  goal, c.our_rss_kib);
    }
  };

  const auto check_install = [&](const fs::path& archive, const char* what) {
    clean();
    const Measure m = measure(install(archive, 0));
    if (!m.ok) return false;
    (void)measure(by_hand(archive, 0, false));
    const bool same = same_files(unzipped, installed / "Korvalen Connect") && same_files(unzipped, copied);
    const bool no_payload_left = !fs::exists(payload_dir);
    if (!same || !no_payload_left) {
      std::fprintf(stderr, "%s: %s\n", what, !same ? "installed files differ from unzip's" : "korvalen-payload left");
      return false;
    }
    return true;
  };
  Comparison all, two, one, step;
  if (!removal_only) {
    if (!check_install(shipped, "shipped") || !check_install(work / "many.zip", "many")) return 1;

    // The goals by cores: 0.35 on 8, 0.45 on 2, 0.7 on 1.
    const auto goal_for = [](int n) { return n >= 8 ? 0.35 : n >= 2 ? 0.45 : 0.7; };
    char what[64];
    std::snprintf(what, sizeof what, "install, shipped shape (%d cores)", cores);
    all = compare(rounds, clean, install(shipped, 0), both(shipped, 0));
    row(what, all, goal_for(cores));
    if (cores > 2) {
      two = compare(rounds, clean, install(shipped, 2), both(shipped, 2));
      row("  the same on two cores", two, goal_for(2));
    }
    one = compare(rounds, clean, install(shipped, 1), both(shipped, 1));
    row("  the same on one core", one, goal_for(1));
    const fs::path many_zip = work / "many.zip";
    const Comparison many = compare(rounds, clean, install(many_zip, 0), both(many_zip, 0));
    row("install, 2,000 files in a folder", many, 1.0);
    const Comparison many_one = compare(rounds, clean, install(many_zip, 1), both(many_zip, 1));
    row("  the same on one core (no goal)", many_one, 0);

    const Run unpack{.argv = {self, "--child-prepare", machine.string(), shipped.string()}};
    const Run unzip_only{.argv = {"unzip", "-q", "-o", shipped.string(), "-d", unzipped.string()}, .quiet = true};
    step = compare(rounds, clean, unpack, {unzip_only});
    row("unpack step alone vs unzip -q (A), shipped", step, 0);
  }

  // The removal of an installed shipped-shape folder (its files and the uninstaller
  // copy), against the former rule that looked at the top level's names only.
  {
    const fs::path folder = installed / "Korvalen Connect";
    { os::HostSystem laid_out(machine); }  // the machine's folders and registry, made once
    // The uninstaller copy as large as the shipped program (3.1 MB), not this build's
    // program with its debugging data.
    const fs::path program = work / "shipped-program.exe";
    if (!fs::exists(program)) write_file(program, generate(kShippedProgramSize, 0.5, 99));
    const auto lay_out = [&] {
      clean();
      fs::create_directories(folder.parent_path());
      fs::copy(work / "shipped", folder, fs::copy_options::recursive);
      fs::copy_file(program, folder / "uninstall.exe");
    };
    const auto removal = [&](const char* rule) {
      return Run{.argv = {self, "--child-remove", machine.string(), shipped.string(), folder.string(),
                          program.string(), rule}};
    };
    std::vector<double> checked, names;
    for (int round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours = (turn + round) % 2 == 0;
        lay_out();
        sync();
        const Measure m = measure(removal(ours ? "content" : "names"));
        if (!m.ok || fs::exists(folder)) {
          std::fprintf(stderr, "removal (%s) failed\n", ours ? "content" : "names");
          return 1;
        }
        (ours ? checked : names).push_back(m.seconds);
      }
    }
    Comparison c;
    c.ours = median(checked);
    c.theirs = {median(names)};
    row("removal, shipped shape (vs names only)", c, 1.5);
  }

  // Removal, and an install over an existing one, against a fresh install of the same
  // payload, taking turns in the same rounds.
  {
    const fs::path uninstaller = installed / "Korvalen Connect" / "uninstall.exe";
    const Run fresh = install(shipped, 0);
    // The installed uninstaller, as the list of programs starts it but silent: it
    // relocates to the temporary folder, and the copy removes.
    const Run removal{.argv = {uninstaller.string(), "--uninstall-silent"},
                      .env = fresh.env,
                      .until_output_ends = true};
    const auto install_first = [&] {
      clean();
      if (!measure(fresh).ok) {
        std::fprintf(stderr, "install before the removal failed\n");
        std::exit(1);
      }
    };
    struct Turn {
      const Run* run;
      std::function<void()> prepare;
      std::vector<double> times;
    };
    Turn turns[] = {{&fresh, clean, {}}, {&removal, install_first, {}}, {&fresh, install_first, {}}};
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t turn = 0; turn < std::size(turns); ++turn) {
        Turn& t = turns[(turn + static_cast<std::size_t>(round)) % std::size(turns)];
        t.prepare();
        sync();
        const Measure m = measure(*t.run);
        if (!m.ok) {
          std::fprintf(stderr, "%s failed\n", t.run->argv[0].c_str());
          return 1;
        }
        t.times.push_back(m.seconds);
        if (t.run == &removal && fs::exists(installed / "Korvalen Connect" / "korvalen-connect.exe")) {
          std::fprintf(stderr, "the removal left the client behind\n");
          return 1;
        }
      }
    }
    const double install_s = median(turns[0].times), removal_s = median(turns[1].times),
                 over_s = median(turns[2].times);
    std::printf("\n%-40s %8s %8s %6s %5s\n", "against a fresh install", "s", "fresh s", "ratio", "goal");
    const auto line = [&](const char* what, double s, double goal) {
      met = met && s / install_s <= goal;
      std::printf("%-40s %8.3f %8.3f %6.3f %5.2f\n", what, s, install_s, s / install_s, goal);
    };
    line("silent removal (relocated copy included)", removal_s, 1.2);
    line("install over an existing install", over_s, 1.3);
  }

  const long rss = std::max({all.our_rss_kib, two.our_rss_kib, one.our_rss_kib, step.our_rss_kib});
  met = met && rss <= rss_limit_kib;
  std::printf("\npeak RSS %ld KiB (goal: at most archive + 32 MiB = %.0f KiB)\n", rss, rss_limit_kib);
  std::printf("load average at the end: %s", load_average().c_str());
  std::printf("%s\n", met ? "goals met" : "goals NOT met");
  clean();
  return 0;
}
