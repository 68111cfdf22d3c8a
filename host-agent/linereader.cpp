/*
 * Reads a file through one growing buffer and hands out its lines in order. The unread bytes lie
 * between pos_ and end_; next() looks for a line feed there and calls fill() for more when it
 * finds none. A failed open, a read error, the end of the file and a line over the cap are all
 * remembered, so later calls do not read on.
 */
#include "linereader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vlhost {

LineReader::LineReader(const std::string& path, size_t bufSize, size_t maxLine) : maxLine_(maxLine) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) err_ = errno;
  buf_.resize(bufSize ? bufSize : 65536);
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
  if (eof_ || fd_ < 0) return false;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // A line longer than the buffer doubles it, so read() is never asked for zero bytes, which would
  // look like the end.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0) err_ = errno;
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
}

bool LineReader::next(std::string& line, size_t& raw) {
  if (fd_ < 0 || tooLong_) return false;
  size_t scanFrom = pos_;
  for (;;) {
    const char* start = buf_.data() + scanFrom;
    const void* nl = std::memchr(start, '\n', end_ - scanFrom);
    if (nl) {
      size_t at = static_cast<const char*>(nl) - buf_.data();
      if (maxLine_ && at - pos_ > maxLine_) {
        tooLong_ = true;
        return false;
      }
      line.assign(buf_.data() + pos_, at - pos_);
      raw = at - pos_ + 1;
      pos_ = at + 1;
      return true;
    }
    if (maxLine_ && end_ - pos_ > maxLine_) {
      tooLong_ = true;
      return false;
    }
    size_t scanned = end_ - pos_;
    if (!fill()) {
      if (end_ > pos_) {
        line.assign(buf_.data() + pos_, end_ - pos_);
        raw = end_ - pos_;
        pos_ = end_;
        return true;
      }
      return false;
    }
    // fill() may have moved the data to the front, so the position is rebuilt from the new pos_;
    // only new bytes are searched.
    scanFrom = pos_ + scanned;
  }
}

}  // namespace vlhost
