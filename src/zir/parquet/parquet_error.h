#pragma once
// The one error of the parquet library: a full sentence saying what is wrong
// with the file or the request, and where (column, row group, page) when that
// is known.

#include <stdexcept>
#include <string>

namespace zir::parquet {

class ParquetError : public std::runtime_error {
 public:
  explicit ParquetError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zir::parquet
