#pragma once
// An output stream buffer over a file descriptor that remembers why a write
// failed, so the report can name the operating system's reason (a closed
// pipe, a full disk) even when the failure happened in the middle of a run.
#include <array>
#include <streambuf>

namespace zuv::cli {

class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  ~FdOutputBuffer() override;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // The errno of the first failed write, 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

}  // namespace zuv::cli
