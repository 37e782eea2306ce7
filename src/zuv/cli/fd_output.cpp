/*
 * Buffers characters in an 8192-byte array and writes them to the descriptor only on overflow,
 * sync or destruction, each time through drain. The first failed write's errno is kept in error_.
 */
#include "zuv/cli/fd_output.hpp"

#include "zuv/common/file_descriptor.hpp"

namespace zuv::cli {

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutputBuffer::~FdOutputBuffer() { drain(); }

bool FdOutputBuffer::drain() {
  // After a failure nothing more is written; the stream stays failed.
  if (error_ == 0) error_ = write_all(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The put area is reset even after a failure, so later output still has room and is then
  // dropped.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An EOF argument only asks for a flush, and not_eof reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace zuv::cli
