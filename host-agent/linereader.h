// Whole lines from a file, of any length or up to a cap, without the line feed.
#pragma once

#include <cstddef>
#include <string>

namespace vlhost {

class LineReader {
 public:
  // maxLine 0: no cap. A line over the cap ends the reading (tooLong()).
  LineReader(const std::string& path, size_t bufSize, size_t maxLine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return err_; }
  bool tooLong() const { return tooLong_; }
  // Next line without its "\n"; `raw` is the bytes it took, line feed included.
  // A last line without a line feed still counts. False at the end or on a stop.
  bool next(std::string& line, size_t& raw);

 private:
  bool fill();
  int fd_ = -1;
  int err_ = 0;
  bool eof_ = false;
  bool tooLong_ = false;
  size_t maxLine_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace vlhost
