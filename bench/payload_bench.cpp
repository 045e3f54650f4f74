// Unpacking a payload shaped like the shipped one: prepare_payload on the host backend
// against `unzip -q` of the same archive, in the same run, each in a child process
// whose wall time and peak resident memory are measured.
//
//   payload_bench [--work DIR] [--rounds N]
//
// The payload (nine files of the shipped sizes, generated to compress about as the
// shipped ones do) and its archive are made once and kept in the work folder.
#include <fcntl.h>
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
#include <random>
#include <string>
#include <vector>

#include "engine/locations.hpp"
#include "engine/payload.hpp"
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
Measure measure(const std::vector<std::string>& argv, bool quiet = false);

void make_payload(const fs::path& work) {
  const fs::path data = work / "payload";
  const fs::path archive = work / "payload.zip";
  const fs::path marker = work / ("shape-" + std::to_string(kShapeVersion));
  if (fs::exists(marker) && fs::exists(archive)) return;
  fs::remove_all(data);
  std::uint32_t seed = 1;
  for (const Shape& shape : kShipped) {
    const double ratio = static_cast<double>(shape.packed) / static_cast<double>(shape.size);
    const double noise = calibrate(ratio, seed);
    const std::string bytes = generate(shape.size, noise, seed++);
    fs::create_directories((data / shape.name).parent_path());
    std::ofstream(data / shape.name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::fprintf(stderr, "generated %-30s %10zu bytes (noise %.3f)\n", shape.name, shape.size, noise);
  }
  if (!measure({KORVALEN_PYTHON, KORVALEN_PACKER, data.string(), archive.string()}).ok) {
    std::fprintf(stderr, "packing failed\n");
    std::exit(2);
  }
  std::ofstream{marker};
}

// Runs a program and waits for it. fork, not vfork: a peak resident size carries over
// an exec, so the child must start from this small process, not share its memory.
Measure measure(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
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

// The child: the archive mapped, then unpacked into the machine under root.
int child_prepare(const char* root, const char* archive_path) {
  const auto archive = map_file(archive_path);
  if (archive.empty()) return 3;
  os::HostSystem sys(root);
  const auto result = engine::prepare_payload(sys, archive);
  const auto expected = engine::payload_folder(sys);
  if (!result || !expected || result->folder != *expected) {
    std::fprintf(stderr, "prepare_payload: %s\n", result ? result->folder.c_str() : result.error().text.c_str());
    return 1;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool same_files(const fs::path& a, const fs::path& b) {
  for (const Shape& shape : kShipped) {
    std::ifstream x(a / shape.name, std::ios::binary), y(b / shape.name, std::ios::binary);
    if (!x || !y) return false;
    if (!std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {})) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child-prepare") == 0) return child_prepare(argv[2], argv[3]);

  fs::path work = fs::current_path() / "bench-work";
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  work = fs::absolute(work);
  fs::create_directories(work);
  // A peak resident size carries over fork and exec, so this process stays small: the
  // payload is made in a child, and the archive is only mapped here (its directory read).
  std::fflush(nullptr);
  if (const pid_t maker = fork(); maker == 0) {
    make_payload(work);
    _exit(0);
  } else {
    int status = 0;
    waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  }

  const fs::path archive = work / "payload.zip";
  const fs::path machine = work / "machine";
  const fs::path unzipped = work / "unzipped";
  const auto bytes = map_file(archive);
  const std::size_t archive_size = bytes.size();
  const auto zip = engine::zip::Archive::open(bytes);
  if (!zip) {
    std::fprintf(stderr, "the archive does not open\n");
    return 2;
  }
  std::printf("payload: %zu entries, archive %zu bytes\n", zip->entries().size(), bytes.size());
  std::printf("  %-32s %12s %12s %12s\n", "entry", "unpacked", "packed", "shipped");
  std::size_t unpacked = 0;
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    const auto& e = zip->entries()[i];
    unpacked += e.size;
    std::printf("  %-32s %12u %12u %12zu\n", e.name.c_str(), e.size, e.packed_size, kShipped[i].packed);
  }
  std::printf("  %-32s %12zu %12zu\n", "total", unpacked, bytes.size());
  std::printf("peak RSS of this process, which the children start from: %ld KiB\n", own_peak_rss_kib());

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path payload_dir =
      machine / "drive_c/users" / os::HostSystem::kUserName / "AppData/Local/Temp/korvalen-payload";
  std::vector<double> ours, theirs;
  long our_rss = 0, their_rss = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == (round % 2 == 0);
      fs::remove_all(mine ? payload_dir : unzipped);
      sync();
      const Measure m = mine ? measure({self, "--child-prepare", machine.string(), archive.string()})
                             : measure({"unzip", "-q", "-o", archive.string(), "-d", unzipped.string()}, true);
      // unzip warns (exit 1, silenced) about the backslashes it turns into slashes.
      if (!m.ok && mine) {
        std::fprintf(stderr, "prepare_payload failed\n");
        return 1;
      }
      (mine ? ours : theirs).push_back(m.seconds);
      long& rss = mine ? our_rss : their_rss;
      rss = std::max(rss, m.max_rss_kib);
    }
  }
  if (!same_files(payload_dir, unzipped)) {
    std::fprintf(stderr, "the two unpacked folders differ\n");
    return 1;
  }

  const double ratio = median(ours) / median(theirs);
  const double rss_limit_kib = static_cast<double>(archive_size) / 1024 + 32 * 1024;
  std::printf("\nrounds: %d (median wall time of each)\n", rounds);
  std::printf("  prepare_payload  %8.3f s   peak RSS %8ld KiB\n", median(ours), our_rss);
  std::printf("  unzip -q         %8.3f s   peak RSS %8ld KiB\n", median(theirs), their_rss);
  std::printf("  ratio            %8.3f     (goal: at most 1.0)\n", ratio);
  std::printf("  peak RSS         %8ld KiB (goal: at most archive + 32 MiB = %.0f KiB)\n", our_rss, rss_limit_kib);
  std::printf("  %s\n", ratio <= 1.0 && our_rss <= rss_limit_kib ? "goals met" : "goals NOT met");
  return 0;
}
