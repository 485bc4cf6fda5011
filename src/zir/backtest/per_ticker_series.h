#pragma once
// One series per ticker with one value per bar, as the bar records keep
// them: every ticker gets a value at every bar, and at any bar all but the
// few tickers with open positions get 0. A list per ticker would write one
// cache line per ticker per bar, which for hundreds of tickers costs more
// than the rest of the bar; here only the values that are not +0 are kept,
// a whole bar's as one short run at the end of one list.
//
// A ticker's series reads and grows like a list of doubles: size, indexing,
// back, push_back, iteration, comparison with a std::vector<double>, and a
// copy out (to_vector). A row is a handle into its table: it cannot be
// copied, so that no copy of a row can alias the table by mistake. A
// reference from indexing or back() holds until the table next grows, changes
// its number of rows, or is written through a reference to a value that was 0.
//
// Rows normally have one length; a row grown on its own makes them uneven,
// which is allowed, and the whole-bar appends then grow one row at a time
// until they are even again.
//
// Nothing here fails except by running out of memory; indexing needs an index
// below the row's size, a row index below size().
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace zir {

class PerTickerSeries {
  struct Storage;
  struct RowKey {};

 public:
  class Row {
   public:
    using value_type = double;
    class const_iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = double;
      using difference_type = std::ptrdiff_t;
      using pointer = const double*;
      using reference = double;
      const_iterator() = default;
      const_iterator(const Row* row, std::size_t at) : row_(row), at_(at) {}
      double operator*() const { return (*row_)[at_]; }
      const_iterator& operator++() {
        ++at_;
        return *this;
      }
      const_iterator operator++(int) {
        const_iterator before = *this;
        ++at_;
        return before;
      }
      bool operator==(const const_iterator& other) const { return at_ == other.at_ && row_ == other.row_; }

     private:
      const Row* row_ = nullptr;
      std::size_t at_ = 0;
    };
    using iterator = const_iterator;

    Row(RowKey, Storage* storage, std::size_t index) : storage_(storage), index_(index) {}
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
    ~Row() = default;

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    double operator[](std::size_t bar) const noexcept;
    double& operator[](std::size_t bar) noexcept;
    double back() const noexcept { return (*this)[size() - 1]; }
    double& back() noexcept { return (*this)[size() - 1]; }
    void push_back(double value);
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    std::vector<double> to_vector() const;

    friend bool operator==(const Row& row, const std::vector<double>& values);

   private:
    friend class PerTickerSeries;
    bool equals(const std::vector<double>& values) const;
    Storage* storage_;
    std::size_t index_;
  };
  using value_type = Row;
  using iterator = std::vector<Row>::iterator;
  using const_iterator = std::vector<Row>::const_iterator;

  PerTickerSeries();
  PerTickerSeries(const PerTickerSeries& other);
  PerTickerSeries& operator=(const PerTickerSeries& other);
  PerTickerSeries(PerTickerSeries&& other);
  PerTickerSeries& operator=(PerTickerSeries&& other);
  ~PerTickerSeries();

  // The number of rows (tickers).
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // Rows kept keep their values; new rows are empty.
  void resize(std::size_t rows);
  void clear();
  // Appends a 0 to every row.
  void append_zeros();
  // Appends values[r] to every row r in `rows` (distinct row indices) and a
  // 0 to every other row.
  void append_bar(std::span<const std::size_t> rows, const double* values);
  // Room for `bars` more append_bar calls of at most `rows_per_bar` rows
  // each, so that they do not move what the earlier ones stored. A hint
  // only: appends beyond it take room as they go, and room beyond some tens
  // of megabytes is left to them.
  void reserve_bars(std::size_t bars, std::size_t rows_per_bar);

  Row& operator[](std::size_t row) noexcept;
  const Row& operator[](std::size_t row) const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // Every row as its own list.
  std::vector<std::vector<double>> to_vectors() const;

  friend bool operator==(const PerTickerSeries& series, const std::vector<std::vector<double>>& rows);

 private:
  std::unique_ptr<Storage> storage_;
};

}  // namespace zir
