// The floor of each package command: the same work done with the bare
// libraries (zstd level 3, OpenSSL SHA-256, zlib CRC-32) on one thread,
// buffers allocated once and reused, inputs mapped where the command maps
// them. The whole-command benchmark runs it as a process beside zuv-cli.
//
//   command_floor elf-directory DIR OUT   read files, SHA-256, compress, write
//   command_floor inspect PACKAGE         decompress every blob into one buffer, SHA-256
//   command_floor import IMAGE OUT        copy, patch, CRC-32, SHA-256, compress, write
//   command_floor touch BYTES             write fresh memory (on huge pages where given), the
//                                         price of every byte a command must hold
#include <capnp/serialize.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/package/application.capnp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// memcpy lets the offset be unaligned, and the value comes out in host byte order.
std::uint32_t u32_at(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t u64_at(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Owns a descriptor opened with O_CLOEXEC and closes it on destruction. A failed open throws with
// the path.
class File {
 public:
  File(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {
    if (fd_ < 0) fail("open " + path);
  }
  ~File() { ::close(fd_); }
  int fd() const { return fd_; }
  // Calls fstat on every call, so the size reflects the file as it is now.
  std::size_t size() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return static_cast<std::size_t>(st.st_size);
  }
  // Loops because write may accept fewer bytes than asked for. A return of zero or an error
  // throws.
  void write_all(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n <= 0) fail("write");
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// Maps the whole file read-only and private. munmap in the destructor releases the mapping, which
// stays valid after the File's descriptor is closed.
struct Mapping {
  explicit Mapping(const File& file) : size(file.size()) {
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (at == MAP_FAILED) fail("mmap");
    data = static_cast<const std::uint8_t*>(at);
  }
  ~Mapping() { ::munmap(const_cast<std::uint8_t*>(data), size); }
  const std::uint8_t* data;
  std::size_t size;
};

// SHA-256 and one zstd frame at level 3 into a reused buffer.
class HashAndCompress {
 public:
  HashAndCompress() : cctx_(ZSTD_createCCtx()) {}
  ~HashAndCompress() { ZSTD_freeCCtx(cctx_); }

  // out_ grows only to the compress bound of the largest input seen, so equal-sized inputs after
  // the first allocate nothing. The return value is the frame's length in out_, which the next
  // call overwrites.
  std::size_t run(const std::uint8_t* data, std::size_t size) {
    SHA256(data, size, digest_);
    const std::size_t bound = ZSTD_compressBound(size);
    if (out_.size() < bound) out_.resize(bound);
    // A destination of at least ZSTD_compressBound bytes lets zstd finish the frame without
    // running out of room.
    const std::size_t n = ZSTD_compressCCtx(cctx_, out_.data(), out_.size(), data, size, 3);
    if (ZSTD_isError(n)) fail("compress");
    return n;
  }
  const std::uint8_t* out() const { return out_.data(); }

 private:
  ZSTD_CCtx* cctx_;
  Bytes out_;
  unsigned char digest_[32];
};

void elf_directory(const std::string& directory, const std::string& output) {
  File out(output, O_WRONLY | O_CREAT | O_TRUNC);
  HashAndCompress coder;
  Bytes file_bytes;
  // The count is fixed at 1472 to match the t_0.elf to t_1471.elf names written by the fixtures.
  for (int tile = 0; tile < 1472; ++tile) {
    File in(directory + "/t_" + std::to_string(tile) + ".elf", O_RDONLY);
    const std::size_t size = in.size();
    // One buffer grows to the largest file and is reused, and the loop below reads until the whole
    // file is in.
    if (file_bytes.size() < size) file_bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(in.fd(), file_bytes.data() + got, size - got);
      if (n <= 0) fail("read");
      got += static_cast<std::size_t>(n);
    }
    // The load segments of an ELF32 or ELF64 little-endian file.
    const std::uint8_t* elf = file_bytes.data();
    // Byte 4 is EI_CLASS: 2 means ELF64, and anything else is read as ELF32. e_phoff sits at 32 or
    // 28, e_phentsize at 54 or 42, and e_phnum at 56 or 44, the last two as 16-bit little-endian
    // values.
    const bool is64 = elf[4] == 2;
    const std::uint64_t phoff = is64 ? u64_at(elf + 32) : u32_at(elf + 28);
    const std::uint16_t phentsize =
        static_cast<std::uint16_t>(elf[is64 ? 54 : 42] | elf[is64 ? 55 : 43] << 8);
    const std::uint16_t phnum =
        static_cast<std::uint16_t>(elf[is64 ? 56 : 44] | elf[is64 ? 57 : 45] << 8);
    for (std::uint16_t i = 0; i < phnum; ++i) {
      const std::uint8_t* ph = elf + phoff + std::size_t{phentsize} * i;
      // Only PT_LOAD headers (type 1) are used. Empty segments and those whose file range runs
      // past the end of the file are skipped.
      if (u32_at(ph) != 1) continue;
      const std::uint64_t offset = is64 ? u64_at(ph + 8) : u32_at(ph + 4);
      const std::uint64_t filesz = is64 ? u64_at(ph + 32) : u32_at(ph + 16);
      if (filesz == 0 || offset + filesz > size) continue;
      // Each load segment becomes its own zstd frame, and the frames are written back to back with
      // no index between them.
      const std::size_t n = coder.run(elf + offset, filesz);
      out.write_all(coder.out(), n);
    }
  }
}

void inspect(const std::string& package) {
  const File in(package, O_RDONLY);
  const Mapping map(in);
  capnp::ReaderOptions options;
  // Lifting the traversal limit lets Cap'n Proto read a package of any size from the mapping.
  options.traversalLimitInWords = UINT64_MAX;
  capnp::FlatArrayMessageReader message(
      kj::ArrayPtr<const capnp::word>(reinterpret_cast<const capnp::word*>(map.data), map.size / 8),
      options);
  const auto root = message.getRoot<zuv::package::schema::Application>();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  Bytes buffer;
  std::uint64_t total = 0;
  for (auto blob : root.getBlobs()) {
    const auto data = blob.getData();
    const std::uint8_t* bytes = data.begin();
    std::size_t size = data.size();
    if (blob.getCodec() == zuv::package::schema::BlobCodec::ZSTD) {
      // The buffer grows to the largest uncompressed size so far and is reused for every blob.
      // Blobs with another codec are hashed in place from the mapping.
      if (buffer.size() < blob.getUncompressedSize()) buffer.resize(blob.getUncompressedSize());
      size = ZSTD_decompressDCtx(dctx, buffer.data(), buffer.size(), data.begin(), data.size());
      if (ZSTD_isError(size)) fail("decompress");
      bytes = buffer.data();
    }
    unsigned char digest[32];
    SHA256(bytes, size, digest);
    // Sizes are summed after decompression, so the printed total is the package's uncompressed
    // bytes.
    total += size;
  }
  ZSTD_freeDCtx(dctx);
  std::printf("uncompressedBytes=%llu\n", static_cast<unsigned long long>(total));
}

void import(const std::string& image, const std::string& output) {
  const File in(image, O_RDONLY);
  const Mapping map(in);
  const std::uint8_t* file = map.data;
  // Fixed header offsets: tile count at 12, template size at 20 and template CRC-32 at 28. The
  // 16-byte tile records start at 40 and the template follows them, so with 1472 tiles it starts
  // at 40 + 23552 = 23592.
  const std::uint32_t tiles = u32_at(file + 12);
  const std::uint32_t image_size = u32_at(file + 20);
  const std::uint8_t* image_template = file + 40 + std::size_t{16} * tiles;
  if (crc32_z(0, image_template, image_size) != u32_at(file + 28)) fail("template checksum");
  File out(output, O_WRONLY | O_CREAT | O_TRUNC);
  HashAndCompress coder;
  Bytes patched(image_size);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    const std::uint8_t* record = file + 40 + std::size_t{16} * tile;
    // The template is copied fresh for each tile so that no patch from the previous tile remains.
    std::memcpy(patched.data(), image_template, image_size);
    // A record holds its patch list's file offset (8 bytes), its length (4) and the tile's CRC-32
    // (4). Each patch is a 4-byte target offset, a 4-byte size and that many bytes, so one 16-byte
    // patch advances the cursor by 24.
    std::uint64_t cursor = u64_at(record);
    const std::uint64_t end = cursor + u32_at(record + 8);
    while (cursor < end) {
      const std::uint32_t offset = u32_at(file + cursor);
      const std::uint32_t size = u32_at(file + cursor + 4);
      std::memcpy(patched.data() + offset, file + cursor + 8, size);
      cursor += 8 + size;
    }
    // The checksum covers the patched image and is checked before compression, so a mismatch stops
    // the run with nothing further written for that tile.
    if (crc32_z(0, patched.data(), image_size) != u32_at(record + 12)) fail("tile checksum");
    const std::size_t n = coder.run(patched.data(), image_size);
    out.write_all(coder.out(), n);
  }
}

void touch(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) fail("mmap");
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  // Writing every byte faults in every page, which is the cost being measured.
  std::memset(memory, 1, bytes);
  ::munmap(memory, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Argument counts must match exactly, and anything else prints the usage and returns 2. Any
    // exception, such as a failed open or an unparsable byte count, prints its message and returns
    // 1.
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "elf-directory" && argc == 4) {
      elf_directory(argv[2], argv[3]);
    } else if (command == "inspect" && argc == 3) {
      inspect(argv[2]);
    } else if (command == "import" && argc == 4) {
      import(argv[2], argv[3]);
    } else if (command == "touch" && argc == 3) {
      touch(std::stoull(argv[2]));
    } else {
      std::fputs(
          "usage: command_floor elf-directory DIR OUT | inspect PACKAGE | import IMAGE OUT | touch BYTES\n",
          stderr);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
