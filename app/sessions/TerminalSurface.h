// What a terminal model feeds: the grid size the view reports and the bytes it shows. Until
// the terminal view exists this records them.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace vl::app {

class TerminalSurface {
 public:
  int64_t columns() const { return columns_; }
  int64_t rows() const { return rows_; }
  void setGridSize(int64_t columns, int64_t rows) {
    columns_ = columns;
    rows_ = rows;
  }
  void feed(const QByteArray& bytes) { feeds_.push_back(bytes); }
  const std::vector<QByteArray>& feeds() const { return feeds_; }

 private:
  int64_t columns_ = 80;  // until the view has reported a size
  int64_t rows_ = 24;
  std::vector<QByteArray> feeds_;
};

}  // namespace vl::app
