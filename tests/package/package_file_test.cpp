#include "zuv/package/package_file.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "package/sample_application.hpp"
#include "support/compressed_bytes.hpp"
#include "support/little_endian.hpp"
#include "support/log_capture.hpp"
#include "support/memory_use.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/package/application.capnp.h"
#include "zuv/package/blob_encoder.hpp"
#include "zuv/package/digest.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

using testing::bytes_of;
using testing::sample_application;

std::string package_bytes(const Application& app) {
  std::ostringstream out;
  write_package(app, out);
  return out.str();
}

std::string framed(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// The package of `app` decoded, changed through the builder and framed again.
std::string patched(const Application& app,
                    const std::function<void(schema::Application::Builder)>& change) {
  const std::string bytes = package_bytes(app);
  auto words = kj::heapArray<capnp::word>(bytes.size() / 8);
  std::memcpy(words.begin(), bytes.data(), words.size() * 8);
  capnp::ReaderOptions unlimited;
  unlimited.traversalLimitInWords = ~0ull;
  capnp::FlatArrayMessageReader reader(words, unlimited);
  capnp::MallocMessageBuilder message;
  message.setRoot(reader.getRoot<schema::Application>());
  change(message.getRoot<schema::Application>());
  return framed(message);
}

Application read_bytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return read_package(in);
}

std::string error_reading(std::istream& in) {
  try {
    read_package(in);
  } catch (const PackageError& e) {
    return e.message();
  }
  return "read";
}

std::string error_of(const std::string& bytes) {
  std::istringstream in(bytes);
  return error_reading(in);
}

// An application whose blobs exercise both codecs and the growth of the
// decompression buffer.
Application codec_application() {
  Application app;
  const auto empty = app.add_blob({});
  std::mt19937 random(7);
  Bytes noise(16);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const auto noisy = app.add_blob(noise);
  const auto zeros = app.add_blob(Bytes(64 * 1024, 0));
  const auto mib = app.add_blob(Bytes(1 << 20, 0xAB));
  std::vector<Segment> segments{Segment{0x4C000, 0, empty, 0, 0, 7},
                                Segment{0x4C000, 16, noisy, 0, 16, 7},
                                Segment{0x50000, 0x10000, zeros, 0, 0x10000, 7},
                                Segment{0x60000, 0x80000, mib, 0, 0x80000, 7}};
  app.tiles.push_back(TileImage{0, 0, 0, 0, std::move(segments)});
  return app;
}

// Incompressible blobs larger than the first message segment, so that the
// message spans several segments.
Application multi_segment_application() {
  Application app;
  std::mt19937_64 random(11);
  TileImage tile{1, 0, 0, 0, {}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    Bytes noise(300 * 1024);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    const auto blob = app.add_blob(std::move(noise));
    tile.segments.push_back(Segment{0x4C000 + i * 0x30000, 0x30000, blob, 0x100, 0x30000, 7});
  }
  app.tiles.push_back(std::move(tile));
  return app;
}

// The same application with every blob encoded as it arrived, as the builders
// of large packages add them.
Application encoded_copy(const Application& app) {
  Application copy;
  copy.compiler_version = app.compiler_version;
  BlobEncoder encoder;
  for (std::size_t i = 0; i < app.blobs.size(); ++i) {
    EXPECT_EQ(encoder.add(copy.blobs, app.blobs[i].bytes), i);
    EXPECT_TRUE(copy.blobs[i].bytes.empty() && copy.blobs[i].encoded);
    EXPECT_EQ(copy.blobs[i].size(), app.blobs[i].size());
  }
  // Bytes already stored are found by their digest, not encoded again.
  if (!app.blobs.empty()) {
    EXPECT_EQ(encoder.add(copy.blobs, app.blobs[0].bytes), 0u);
  }
  EXPECT_EQ(copy.blobs.size(), app.blobs.size());
  copy.tiles = app.tiles;
  copy.inputs = app.inputs;
  copy.outputs = app.outputs;
  copy.weights = app.weights;
  copy.host_exchange = app.host_exchange;
  copy.entry_points = app.entry_points;
  copy.device_config_writes = app.device_config_writes;
  return copy;
}

// The bytes written and the writer's debug events, with the frame length of
// every blob whichever form it is stored in.
std::pair<std::string, std::string> written_with_events(const Application& app) {
  zuv::testing::LogCapture log("debug");
  std::string bytes = package_bytes(app);
  std::string events;  // without their times
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) events += line.substr(line.find(' ')) + '\n';
  return {std::move(bytes), std::move(events)};
}

TEST(PackageFile, BlobsEncodedAsTheyArriveAreWrittenAsTheWriterEncodesThem) {
  for (const Application& app :
       {sample_application(), codec_application(), multi_segment_application()}) {
    const auto [bytes, events] = written_with_events(app);
    const auto [encoded_bytes, encoded_events] = written_with_events(encoded_copy(app));
    EXPECT_TRUE(encoded_bytes == bytes);
    EXPECT_EQ(encoded_events, events);
    EXPECT_TRUE(read_bytes(bytes) == app);
  }
  // The 16 noise bytes stay raw; their frame is longer, and that is its length.
  const std::string events = written_with_events(codec_application()).second;
  EXPECT_NE(events.find("encoded package blob blob=1 raw_bytes=16 compressed_bytes=25"),
            std::string::npos)
      << events;
}

TEST(PackageFile, RoundTripKeepsEveryField) {
  for (const Application& app :
       {sample_application(), codec_application(), multi_segment_application()}) {
    const std::string bytes = package_bytes(app);
    EXPECT_TRUE(read_bytes(bytes) == app);
  }
  EXPECT_GT(static_cast<unsigned char>(package_bytes(multi_segment_application())[0]), 0u)
      << "one segment only";
}

TEST(PackageFile, WriteEventDigestIsTheBuildDigestReadBack) {
  const auto [bytes, events] = written_with_events(sample_application());
  const std::string hex = hex_digest(read_bytes(bytes).build_digest());
  EXPECT_NE(events.find("application package written digest=\"" + hex + "\""), std::string::npos)
      << events;
  EXPECT_NE(events.find("writing application package tiles=2 blobs=2"), std::string::npos);
  EXPECT_NE(events.find("encoded package blob blob=1 raw_bytes=65536 compressed_bytes="),
            std::string::npos);
}

TEST(PackageFile, BlobsAreCompressedOnlyWhenShorter) {
  const std::string bytes = package_bytes(codec_application());
  auto words = kj::heapArray<capnp::word>(bytes.size() / 8);
  std::memcpy(words.begin(), bytes.data(), words.size() * 8);
  capnp::FlatArrayMessageReader reader(words);
  const auto root = reader.getRoot<schema::Application>();
  EXPECT_EQ(root.getSchemaVersion(), 2u);
  EXPECT_EQ(root.getTarget(), "zuv21");
  EXPECT_EQ(root.getTileMemoryBase(), 0x4C000u);
  EXPECT_EQ(root.getTileMemorySize(), 0x9C000u);
  const auto blobs = root.getBlobs();
  ASSERT_EQ(blobs.size(), 4u);
  EXPECT_EQ(blobs[0].getCodec(), schema::BlobCodec::RAW);
  EXPECT_EQ(blobs[1].getCodec(), schema::BlobCodec::RAW);
  EXPECT_EQ(blobs[1].getData().size(), 16u);
  EXPECT_EQ(blobs[2].getCodec(), schema::BlobCodec::ZSTD);
  EXPECT_LT(blobs[2].getData().size(), 1000u);
  EXPECT_EQ(blobs[2].getUncompressedSize(), 65536u);
  EXPECT_EQ(root.getBuildDigest().size(), 32u);
}

// Stores `bytes` in the blob as a zstd frame that does not declare its size,
// so that the reader must grow its output as the bytes arrive.
void set_frame_without_size(schema::Blob::Builder blob, const Bytes& bytes) {
  const Bytes frame = zuv::testing::zstd_frame_without_size(bytes);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  blob.setData(kj::arrayPtr(frame.data(), frame.size()));
}

// Stores `bytes` in the blob as a zstd frame that declares a 256 MiB window
// and no content size, as a streaming compressor with a large window writes.
void set_frame_with_large_window(schema::Blob::Builder blob, const Bytes& bytes) {
  const Bytes frame = zuv::testing::zstd_streamed_frame(bytes, 28);
  // A streaming decoder with its default limits refuses such a frame.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  Bytes decoded(bytes.size());
  ZSTD_outBuffer to{decoded.data(), decoded.size(), 0};
  ZSTD_inBuffer from{frame.data(), frame.size(), 0};
  const std::size_t refused = ZSTD_decompressStream(dctx, &to, &from);
  ZSTD_freeDCtx(dctx);
  ASSERT_STREQ(ZSTD_getErrorName(refused), "Frame requires too much memory for decoding");
  blob.setData(kj::arrayPtr(frame.data(), frame.size()));
}

// Stores `bytes` in the blob as two zstd frames, each of one half.
void set_two_frames(schema::Blob::Builder blob, const Bytes& bytes) {
  Bytes frames;
  const std::size_t half = bytes.size() / 2;
  for (const auto& [from, size] :
       {std::pair{std::size_t{0}, half}, std::pair{half, bytes.size() - half}}) {
    const Bytes frame = zuv::testing::zstd_packed(std::span(bytes).subspan(from, size));
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  blob.setData(kj::arrayPtr(frames.data(), frames.size()));
}

struct Malformed {
  const char* name;
  std::function<void(schema::Application::Builder)> change;
  std::string expected;
};

// Blob 2 of the codec application is 64 KiB of zeros, stored compressed.
const Malformed kMalformed[] = {
    {"schema version 1", [](auto root) { root.setSchemaVersion(1); },
     "invalid package: incompatible package header"},
    {"other target", [](auto root) { root.setTarget("zuv22"); },
     "invalid package: incompatible package header"},
    {"empty target", [](auto root) { root.disownTarget(); },
     "invalid package: incompatible package header"},
    {"target not UTF-8", [](auto root) { root.setTarget("zu\xc3"); },
     "invalid UTF-8 text: incomplete utf-8 byte sequence from index 2"},
    {"other tile memory base", [](auto root) { root.setTileMemoryBase(0x4C010); },
     "invalid package: incompatible package header"},
    {"other tile memory size", [](auto root) { root.setTileMemorySize(0x9B000); },
     "invalid package: incompatible package header"},
    {"header before blobs",
     [](auto root) {
       root.setTileMemorySize(0);
       root.getBlobs()[0].setCodec(static_cast<schema::BlobCodec>(2));
     },
     "invalid package: incompatible package header"},
    {"compiler version not UTF-8", [](auto root) { root.setCompilerVersion("\xff"); },
     "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 0"},
    {"unknown codec",
     [](auto root) { root.getBlobs()[1].setCodec(static_cast<schema::BlobCodec>(2)); },
     "unknown schema enum value: Enum value or union discriminant 2 was not present in the schema."},
    {"short digest",
     [](auto root) {
       auto blob = root.getBlobs()[2];
       Bytes digest(blob.getSha256().begin(), blob.getSha256().end() - 1);
       blob.setSha256(kj::arrayPtr(digest.data(), digest.size()));
     },
     "invalid package: blob digest mismatch"},
    {"changed digest", [](auto root) { root.getBlobs()[2].getSha256()[5] ^= 1; },
     "invalid package: blob digest mismatch"},
    {"absent digest", [](auto root) { root.getBlobs()[0].disownSha256(); },
     "invalid package: blob digest mismatch"},
    {"changed raw data", [](auto root) { root.getBlobs()[1].getData()[0] ^= 1; },
     "invalid package: blob digest mismatch"},
    {"duplicate blob",
     [](auto root) {
       auto blobs = root.getBlobs();
       blobs.setWithCaveats(3, blobs[2].asReader());
     },
     "invalid package: duplicate package blob digest"},
    {"decompresses past its recorded size",
     [](auto root) { root.getBlobs()[2].setUncompressedSize(65535); },
     "I/O error: Destination buffer is too small"},
    {"frame declaring more than its recorded size",
     [](auto root) { root.getBlobs()[3].setUncompressedSize((1 << 20) - 1); },
     "I/O error: Destination buffer is too small"},
    {"frame without a declared size, past its recorded size",
     [](auto root) {
       set_frame_without_size(root.getBlobs()[3], Bytes(1 << 20, 0xAB));
       root.getBlobs()[3].setUncompressedSize((1 << 20) - 1);
     },
     "I/O error: Destination buffer is too small"},
    {"corrupt frame", [](auto root) { root.getBlobs()[2].getData()[0] ^= 0xFF; },
     "I/O error: Unknown frame descriptor"},
    {"cut frame",
     [](auto root) {
       auto blob = root.getBlobs()[2];
       Bytes data(blob.getData().begin(), blob.getData().end() - 3);
       blob.setData(kj::arrayPtr(data.data(), data.size()));
     },
     "I/O error: Src size is incorrect"},
    {"validation before the build digest",
     [](auto root) { root.getTiles()[0].getSegments()[1].setBlobIndex(9); },
     "invalid package: invalid segment on tile 0"},
    {"changed flags", [](auto root) { root.getTiles()[0].getSegments()[1].setFlags(6); },
     "invalid package: build digest mismatch"},
    {"absent build digest", [](auto root) { root.disownBuildDigest(); },
     "invalid package: build digest mismatch"},
    {"entry name not UTF-8", [](auto root) { root.initEntryPoints(1)[0].setName("\xed\xa0\x80"); },
     "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 0"},
};

TEST(PackageFile, MalformedPackagesGetTheirErrors) {
  const Application app = codec_application();
  for (const auto& c : kMalformed) {
    EXPECT_EQ(error_of(patched(app, c.change)), c.expected) << c.name;
  }
}

TEST(PackageFile, ToleratedDeviations) {
  const Application app = codec_application();
  // The recorded size of a raw blob is not looked at; that of a zstd blob is only a bound.
  EXPECT_TRUE(read_bytes(patched(
                  app, [](auto root) { root.getBlobs()[1].setUncompressedSize(3); })) == app);
  EXPECT_TRUE(read_bytes(patched(app, [](auto root) {
                root.getBlobs()[2].setUncompressedSize(1ull << 62);
              })) == app);
  // Output grows as it arrives when the frame does not declare its size.
  EXPECT_TRUE(read_bytes(patched(app, [](auto root) {
                set_frame_without_size(root.getBlobs()[3], Bytes(1 << 20, 0xAB));
                root.getBlobs()[3].setUncompressedSize(1ull << 62);
              })) == app);
  // Several frames decode one after another, whether or not they declare their sizes.
  EXPECT_TRUE(read_bytes(patched(app, [](auto root) {
                set_two_frames(root.getBlobs()[3], Bytes(1 << 20, 0xAB));
              })) == app);
  EXPECT_EQ(error_of(patched(app,
                             [](auto root) {
                               set_two_frames(root.getBlobs()[3], Bytes(1 << 20, 0xAB));
                               root.getBlobs()[3].setUncompressedSize((1 << 20) - 1);
                             })),
            "I/O error: Destination buffer is too small");
  // A frame may declare any window; the output is still bounded by the recorded size.
  EXPECT_TRUE(read_bytes(patched(app, [](auto root) {
                set_frame_with_large_window(root.getBlobs()[3], Bytes(1 << 20, 0xAB));
              })) == app);
  // A null host-exchange description reads as the default one.
  Application plain = codec_application();
  EXPECT_TRUE(read_bytes(patched(plain, [](auto root) { root.disownHostExchange(); })) == plain);
  EXPECT_TRUE(read_bytes(package_bytes(app) + "appended") == app);
}

TEST(PackageFile, TruncatedFilesAreCapnpErrors) {
  const std::string bytes = package_bytes(sample_application());
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{9},
                           bytes.size() / 2, bytes.size() - 1}) {
    const std::string message = error_of(bytes.substr(0, size));
    EXPECT_EQ(message.rfind("Cap'n Proto error: Message ends prematurely", 0), 0u)
        << size << ": " << message;
  }
}

std::string words_to_bytes(std::initializer_list<std::uint64_t> words) {
  std::string out;
  for (std::uint64_t word : words) zuv::testing::append_u64(out, word);
  return out;
}

// A stream that cannot tell its length, as a pipe: the reader can only grow
// its buffer with the bytes that arrive.
class UnseekableBuffer : public std::streambuf {
 public:
  explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  std::string bytes_;
};

std::string error_from_pipe(const std::string& bytes) {
  UnseekableBuffer buffer(bytes);
  std::istream in(&buffer);
  return error_reading(in);
}

// A single-segment zstd frame of 17 bytes that declares `content_size` bytes
// of content and holds one RLE block of 1000 bytes.
Bytes frame_declaring(std::uint64_t content_size) {
  Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // magic; single segment, 8-byte content size
  zuv::testing::append_u64(frame, content_size);
  const std::uint32_t block = 1 | 1u << 1 | 1000u << 3;  // last, RLE, 1000 bytes
  zuv::testing::append_le(frame, block, 3);
  frame.push_back('A');
  return frame;
}

TEST(PackageFile, HostileSizesFailWithinTheMemoryOfTheirFile) {
  // 16 bytes whose segment table declares a segment of 2^32 - 1 words.
  const std::string short_table = words_to_bytes({0xFFFFFFFF'00000000, 0});
  const std::string short_message =
      "Cap'n Proto error: Message ends prematurely: the segment table declares 4294967295 words, the file holds 1";

  // 80 bytes: a valid header whose tile list declares 500 million elements of
  // no size. Read without a traversal bound, each would become a tile image.
  const std::string amplified = words_to_bytes({
      0x00000009'00000000,  // segment table: one segment of 9 words
      0x00040002'00000000,  // root: struct of 2 data words and 4 pointers
      0x0004C000'00000002,  // schema version 2, tile memory base
      0x00000000'0009C000,  // tile memory size
      0,                    // compiler version: null
      0x00000032'00000009,  // target: 6 bytes, 2 words on
      0,                    // blobs: null
      0x00000007'00000005,  // tiles: composite list of 0 words, 1 word on
      0x00000031'3276757A,  // "zuv21"
      500'000'000ull << 2,  // tag: 500 million elements of 0 data words and 0 pointers
  });
  ASSERT_EQ(amplified.size(), 80u);

  // A blob whose frame claims a gibibyte or a tebibyte (its recorded size
  // twice that): the decoder would reserve room for the claim before finding
  // the frame short.
  const auto claiming = [](std::uint64_t content_size) {
    return patched(codec_application(), [content_size](auto root) {
      const Bytes frame = frame_declaring(content_size);
      root.getBlobs()[3].setData(kj::arrayPtr(frame.data(), frame.size()));
      root.getBlobs()[3].setUncompressedSize(2 * content_size);
    });
  };
  const std::string claiming_gib = claiming(std::uint64_t{1} << 30);
  const std::string claiming_tib = claiming(std::uint64_t{1} << 40);

  struct Case {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"segment table", [&] { return error_of(short_table); }, short_message},
      {"segment table in a pipe", [&] { return error_from_pipe(short_table); }, short_message},
      {"tile list", [&] { return error_of(amplified); },
       "Cap'n Proto error: Exceeded message traversal limit.  See capnp::ReaderOptions."},
      {"zstd frame claiming 1 GiB", [&] { return error_of(claiming_gib); },
       "I/O error: Src size is incorrect"},
      {"zstd frame claiming 1 TiB", [&] { return error_of(claiming_tib); },
       "I/O error: Src size is incorrect"},
  };
  for (const Case& c : cases) {
    std::string message;
    const auto growth = zuv::testing::peak_resident_growth([&] { message = c.read(); });
    EXPECT_EQ(message, c.expected) << c.name;
    if (growth) {
      EXPECT_LT(*growth, 16 * zuv::testing::kMiB) << c.name;
    }
  }
}

TEST(PackageFile, ReadsMappedFilesAndPipesAlike) {
  struct TempFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zuv_package_mapped_test_" + std::to_string(::getpid()));
    ~TempFile() { std::filesystem::remove(path); }
  } file;
  for (const Application& app :
       {sample_application(), codec_application(), multi_segment_application()}) {
    const std::string bytes = package_bytes(app);
    std::ofstream(file.path, std::ios::binary) << bytes << "appended";
    EXPECT_TRUE(read_package(open_for_reading(file.path.c_str())) == app);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor read_end(ends[0]);
    std::thread writer([&, write_end = FileDescriptor(ends[1])] {
      // The reader needs every byte of the message, so it is still there.
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = ::write(write_end.get(), bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
    });
    EXPECT_TRUE(read_package(std::move(read_end)) == app);
    writer.join();
  }
}

// Two tiles, each with a blob of its own and one they share, all stored
// compressed.
Application two_tile_application() {
  Application app;
  const auto first = app.add_blob(Bytes(0x10000, 0x11));
  const auto second = app.add_blob(Bytes(0x10000, 0x22));
  const auto shared = app.add_blob(Bytes(0x10000, 0x33));
  const auto tile = [&](std::uint32_t physical, std::uint64_t own_blob) {
    std::vector<Segment> segments{Segment{0x4C000, 0x10000, own_blob, 0, 0x10000, 7},
                                  Segment{0x60000, 0x10000, shared, 0, 0x10000, 7}};
    return TileImage{physical, 0, 0, 0, std::move(segments)};
  };
  app.tiles.push_back(tile(1, first));
  app.tiles.push_back(tile(2, second));
  return app;
}

TEST(PackageFile, ReadingForSomeTilesKeepsOnlyTheirBlobBytes) {
  const zuv::testing::ScratchDir dir;
  const Application app = two_tile_application();
  const auto read_tile_1 = [&](const std::string& bytes) {
    const auto path = dir.write("app.zpkg", bytes_of(bytes));
    return read_package(open_for_reading(path.c_str()),
                        [](std::uint32_t tile) { return tile == 1; });
  };

  const Application read = read_tile_1(package_bytes(app));
  ASSERT_EQ(read.blobs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.blobs[i].digest, app.blobs[i].digest) << i;
    EXPECT_EQ(read.blobs[i].size(), 0x10000u) << i;
  }
  EXPECT_TRUE(read.blobs[0] == app.blobs[0] && read.blobs[2] == app.blobs[2]);
  EXPECT_TRUE(read.blobs[1].bytes.empty());
  EXPECT_EQ(read.tile_image(1), app.tile_image(1));
  EXPECT_THROW(read.tile_image(2), PackageError);
  try {
    std::ostringstream out;
    write_package(read, out);
    FAIL() << "blobs without their bytes were written";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.message(), "invalid package: blob bytes were not kept");
  }

  // The blobs let go are checked all the same.
  const std::string changed =
      patched(app, [](auto root) { root.getBlobs()[1].getSha256()[0] ^= 1; });
  try {
    read_tile_1(changed);
    FAIL() << "a wrong digest was read";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.message(), "invalid package: blob digest mismatch");
  }
}

// The message with the root's tile list pointer replaced by a far pointer to
// a segment the message does not have: a broken pointer.
std::string with_broken_tile_list(std::string message) {
  const auto word = [&](std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, message.data() + at, 8);
    return value;
  };
  const std::uint32_t segments = static_cast<std::uint32_t>(word(0) & 0xFFFFFFFF) + 1;
  const std::size_t first_segment = (4 + 4 * segments + 7) / 8 * 8;
  const std::uint64_t root = word(first_segment);
  const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(root) & ~3u) / 4;
  const std::size_t data_words = (root >> 32) & 0xFFFF;
  const std::size_t tiles_pointer = first_segment + 8 * (1 + offset + data_words + 3);
  const std::uint64_t far_to_nowhere = 2 | (std::uint64_t{99} << 32);
  std::memcpy(message.data() + tiles_pointer, &far_to_nowhere, 8);
  return message;
}

TEST(PackageFile, ReadingForSomeTilesReportsTheFirstFaultInReadingOrder) {
  const zuv::testing::ScratchDir dir;
  const Application app = two_tile_application();
  const std::string broken_tiles = with_broken_tile_list(package_bytes(app));
  const std::string also_bad_digest = with_broken_tile_list(
      patched(app, [](auto root) { root.getBlobs()[1].getSha256()[0] ^= 1; }));
  for (const TileFilter& keep :
       {TileFilter{}, TileFilter{[](std::uint32_t tile) { return tile == 1; }}}) {
    const auto read = [&](const std::string& bytes) {
      const auto path = dir.write("app.zpkg", bytes_of(bytes));
      try {
        read_package(open_for_reading(path.c_str()), keep);
      } catch (const PackageError& e) {
        return std::pair{e.kind(), e.message()};
      }
      return std::pair{PackageError::Kind::Io, std::string("read")};
    };
    EXPECT_EQ(read(broken_tiles).first, PackageError::Kind::Capnp) << static_cast<bool>(keep);
    // Blobs come before tiles, whatever the look-ahead for kept bytes met.
    EXPECT_EQ(read(also_bad_digest).second, "invalid package: blob digest mismatch")
        << static_cast<bool>(keep);
  }
}

TEST(PackageFile, AFileThatCannotBeReadIsAMessageReaderError) {
  std::ifstream directory(std::filesystem::temp_directory_path(), std::ios::binary);
  ASSERT_TRUE(directory.is_open());
  try {
    read_package(directory);
    FAIL() << "a directory was read as a package";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.kind(), PackageError::Kind::Capnp);
    EXPECT_EQ(e.message(), "Cap'n Proto error: Is a directory");
  }
  try {
    read_package(open_for_reading(std::filesystem::temp_directory_path().c_str()));
    FAIL() << "a directory was read as a package";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.message(), "Cap'n Proto error: Is a directory");
  }
}

TEST(PackageFile, NothingIsWrittenForAnInvalidApplication) {
  std::ostringstream out;
  EXPECT_THROW(write_package(Application{}, out), PackageError);
  EXPECT_TRUE(out.str().empty());

  Application app = sample_application();
  app.entry_points[0].name = "bad \xff";
  try {
    write_package(app, out);
    FAIL() << "a text that cannot be read back was written";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.message(), "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 4");
  }
  EXPECT_TRUE(out.str().empty());
}

TEST(PackageFile, WritesThroughAFileAndReportsAFullDisk) {
  struct TempFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zuv_package_test_" + std::to_string(::getpid()));
    ~TempFile() { std::filesystem::remove(path); }
  } file;
  // The file holds what a stream is given: blobs large and small, raw and
  // compressed, in segments of their own or between other pieces.
  for (const Application& app : {sample_application(), codec_application(),
                                 encoded_copy(codec_application()), multi_segment_application()}) {
    write_package(app, OutputFile(file.path.string()));
    EXPECT_EQ(zuv::testing::read_bytes(file.path), bytes_of(package_bytes(app)));
  }

  try {
    write_package(sample_application(), OutputFile("/dev/full"));
    FAIL() << "a full disk was reported as success";
  } catch (const PackageError& e) {
    EXPECT_EQ(e.kind(), PackageError::Kind::Capnp);
    EXPECT_EQ(error_chain(std::current_exception()),
              (std::vector<std::string>{"Cap'n Proto error: No space left on device",
                                        "No space left on device"}));
  }
}

}  // namespace
}  // namespace zuv::package
