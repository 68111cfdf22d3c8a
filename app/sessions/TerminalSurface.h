// The two sides of a terminal page: the surface shows a session's output and reports the
// user's input and size changes to its delegate, the session model. The view-backed
// surface lives with the terminal view (terminal/TerminalViewSurface.h); the recording one
// here stands in for it where no view is wanted.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace vl::app {

class TerminalSurfaceDelegate {
 public:
  virtual ~TerminalSurfaceDelegate() = default;
  virtual void gridSizeChanged(int64_t columns, int64_t rows) = 0;
  // Bytes typed or pasted by the user.
  virtual void bytesToSend(const QByteArray& bytes) = 0;
};

class TerminalSurface {
 public:
  struct GridSize {
    int64_t columns = 80;  // until the view has reported a size
    int64_t rows = 24;
  };

  virtual ~TerminalSurface() = default;
  // Not owned: the delegate clears it before it goes.
  virtual void setSurfaceDelegate(TerminalSurfaceDelegate* delegate) = 0;
  virtual TerminalSurfaceDelegate* surfaceDelegate() const = 0;
  virtual GridSize gridSize() const = 0;
  virtual void feed(const QByteArray& bytes) = 0;
};

// Records what it is fed; `report` plays the view telling a new size.
class RecordingTerminalSurface : public TerminalSurface {
 public:
  void setSurfaceDelegate(TerminalSurfaceDelegate* delegate) override { delegate_ = delegate; }
  TerminalSurfaceDelegate* surfaceDelegate() const override { return delegate_; }
  GridSize gridSize() const override { return size_; }
  void feed(const QByteArray& bytes) override { feeds_.push_back(bytes); }

  void report(int64_t columns, int64_t rows) {
    size_ = {columns, rows};
    if (delegate_) delegate_->gridSizeChanged(columns, rows);
  }
  const std::vector<QByteArray>& feeds() const { return feeds_; }

 private:
  TerminalSurfaceDelegate* delegate_ = nullptr;
  GridSize size_;
  std::vector<QByteArray> feeds_;
};

}  // namespace vl::app
