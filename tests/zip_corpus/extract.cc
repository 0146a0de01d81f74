// Extracts every entry of each archive named on the command line with Pennant's
// ZIP reader, natively, into OUT/<archive's file name>/, and prints the names
// of the entries it refused, one "REFUSED archive entry" line each.
//   extract OUT ARCHIVE...
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extraction/zip_archive.h"

namespace {

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int refused = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string archivePath = argv[i];
    std::ifstream file(archivePath, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    zip::MemorySource source(bytes.data(), bytes.size());
    zip::Archive archive;
    const std::string name = archivePath.substr(archivePath.find_last_of('/') + 1);
    if (!archive.Open(source)) {
      printf("REFUSED %s (the whole archive)\n", name.c_str());
      ++refused;
      continue;
    }
    const std::string root = std::string(argv[1]) + "/" + name + "/";
    for (const zip::Entry& entry : archive.entries()) {
      const std::string target = root + entry.name;
      if (!MakeFolders(target)) return 3;
      if (entry.IsFolder()) continue;
      std::string data;
      const bool ok = archive.Extract(entry, [&data](const unsigned char* chunk, size_t size) {
        data.append(reinterpret_cast<const char*>(chunk), size);
        return true;
      });
      if (!ok) {
        printf("REFUSED %s %s\n", name.c_str(), entry.name.c_str());
        ++refused;
        continue;
      }
      std::ofstream out(target, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
  }
  return refused ? 1 : 0;
}
