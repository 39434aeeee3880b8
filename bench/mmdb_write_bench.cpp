// The MaxMind DB writer on a file of a City database's size: 5 million
// networks in address order (IPv4 and IPv6, of random widths, side by
// side), each with one of a few thousand records of a City record's shape
// (city, continent, country, location, postal code, subdivisions, names
// in several languages). The networks are made as they are inserted, so
// that the process's peak memory is the writer's: it is reported beside
// the file's size, with the time of the inserts and of write(), which
// gives the file a piece at a time into a temporary file. The file is then
// read back and opened by the reader, whose checks judge it.
//
// usage: mmdb_write_bench [--smoke]   (--smoke: 50,000 networks)
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"

namespace {

using namespace zephryn::net;
using mmdb::Data;

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

Data names(std::mt19937_64& rng, const std::string& base) {
  static const char* const kLanguages[] = {"de", "en", "es", "fr", "ja", "pt-BR", "ru", "zh-CN"};
  Data::Map m;
  for (const char* l : kLanguages) {
    if (rng() % 3 != 0 || std::string{l} == "en") m.push_back({l, Data::text(base + " " + l)});
  }
  return Data::map(std::move(m));
}

Data city_record(std::mt19937_64& rng, int i) {
  const int country = i % 200;
  const std::string code{static_cast<char>('A' + country / 26 % 26),
                         static_cast<char>('A' + country % 26)};
  Data::Map location{
      {"accuracy_radius", Data::uint16(static_cast<std::uint16_t>(1 + rng() % 1000))},
      {"latitude", Data::float64(static_cast<double>(rng() % 180000) / 1000.0 - 90.0)},
      {"longitude", Data::float64(static_cast<double>(rng() % 360000) / 1000.0 - 180.0)},
      {"time_zone", Data::text("Zone/" + std::to_string(country))},
  };
  return Data::map({
      {"city", Data::map({{"geoname_id", Data::uint32(static_cast<std::uint32_t>(2000000 + i))},
                          {"names", names(rng, "City " + std::to_string(i))}})},
      {"continent", Data::map({{"code", Data::text(country % 7 == 0 ? "EU" : "AS")},
                               {"geoname_id", Data::uint32(6255148U + country % 7)},
                               {"names", names(rng, "Continent " + std::to_string(country % 7))}})},
      {"country",
       Data::map({{"geoname_id", Data::uint32(static_cast<std::uint32_t>(100000 + country))},
                  {"iso_code", Data::text(code)},
                  {"names", names(rng, "Country " + code)}})},
      {"location", Data::map(std::move(location))},
      {"postal", Data::map({{"code", Data::text(std::to_string(10000 + i % 90000))}})},
      {"subdivisions",
       Data::array(
           {Data::map({{"geoname_id", Data::uint32(static_cast<std::uint32_t>(3000000 + i % 4000))},
                       {"iso_code", Data::text(std::to_string(i % 40))},
                       {"names", names(rng, "Region " + std::to_string(i % 4000))}})})},
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string{argv[1]} == "--smoke";
  const std::uint64_t count = smoke ? 50000 : 5000000;
  constexpr int kRecords = 3000;
  std::mt19937_64 rng{2027};

  mmdb::WriterOptions options;
  options.database_type = "Zephryn-Bench-City";
  options.languages = {"de", "en", "es", "fr", "ja", "pt-BR", "ru", "zh-CN"};
  options.build_epoch = 0;
  mmdb::Writer writer{options};
  std::vector<mmdb::Writer::Record> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(*writer.record(city_record(rng, i)));
  const double before = peak_mib();

  const auto start = std::chrono::steady_clock::now();
  // Four of five networks IPv4, from 1.0.0.0 up, /20 to /32 with gaps;
  // the rest IPv6, from 2400:: up, /32 to /64.
  std::uint64_t v4 = std::uint64_t{1} << 24;
  unsigned __int128 v6 = static_cast<unsigned __int128>(0x2400) << 112;
  for (std::uint64_t n = 0; n < count; ++n) {
    const auto record = records[rng() % kRecords];
    if (n % 5 != 4) {
      const int length = 20 + static_cast<int>(rng() % 13);
      const std::uint64_t size = std::uint64_t{1} << (32 - length);
      v4 = (v4 + size - 1) / size * size;  // aligned
      if (v4 + size > (std::uint64_t{224} << 24)) continue;
      const Ipv4Address a{{static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
                           static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)}};
      (void)writer.insert(IpPrefix{*make_prefix(a, length)}, record);
      v4 += size * (1 + rng() % 2);
    } else {
      const int length = 32 + static_cast<int>(rng() % 33);
      const unsigned __int128 size = static_cast<unsigned __int128>(1) << (128 - length);
      v6 = (v6 + size - 1) / size * size;
      Ipv6Address a{};
      for (int b = 0; b < 16; ++b)
        a.bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v6 >> (120 - 8 * b));
      (void)writer.insert(IpPrefix{*make_prefix(a, length)}, record);
      v6 += size * (1 + rng() % 2);
    }
  }
  const double insert_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double after_inserts = peak_mib();
  // Written into a file a piece at a time, as a program writes one.
  const auto write_start = std::chrono::steady_clock::now();
  std::FILE* out = std::tmpfile();
  std::size_t size = 0;
  const auto written = writer.write([&](std::span<const std::uint8_t> piece) {
    size += std::fwrite(piece.data(), 1, piece.size(), out);
  });
  std::fflush(out);
  const double write_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - write_start).count();
  if (!written) {
    std::fprintf(stderr, "mmdb_write_bench: %s\n",
                 std::string{mmdb::message(written.error())}.c_str());
    return 1;
  }
  const double peak = peak_mib();
  const double file = static_cast<double>(size) / (1024.0 * 1024.0);
  std::vector<std::uint8_t> bytes(size);
  std::rewind(out);
  if (std::fread(bytes.data(), 1, size, out) != size) return 1;
  const auto opened = mmdb::Database::open(bytes);
  if (!opened) {
    std::fprintf(stderr, "mmdb_write_bench: the file fails the reader: %s\n",
                 mmdb::message(opened.error()).c_str());
    return 1;
  }
  std::printf(
      "City-shaped file: %llu networks, %d records, %zu nodes: inserts %.2f s, write %.2f s, "
      "%.2f s in all; file %.1f MiB; peak memory %.1f MiB, %.2fx the file (%.1f MiB before the "
      "networks, %.1f MiB after their inserts; the writer's growth %.2fx the file)\n",
      static_cast<unsigned long long>(count), kRecords, writer.nodes(), insert_seconds,
      write_seconds, insert_seconds + write_seconds, file, peak, peak / file, before, after_inserts,
      (peak - before) / file);
  return 0;
}
