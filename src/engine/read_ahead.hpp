// A scan's rows read ahead on a worker thread: while SQLite works through one
// block of rows, the worker fetches the next from the driver, so the driver's
// time and SQLite's overlap on two cores.
//
// Two blocks are handed back and forth: the worker fills one while the reader
// (the SQLite thread) reads the other, then they swap. The statement under the
// cursor is the worker's alone from the start until this object goes, so the
// driver sees one thread at a time; the blocks keep their memory from one
// swap to the next, so memory stays flat in the number of rows. A failure of
// the worker (the driver's error, with its diagnostics, or no memory) comes
// back to the reader at the row where it happened. Ending early (a LIMIT met
// by SQLite, an interrupt) stops the worker after the fetch it is in.
//
// OVD_READ_AHEAD=off (also 0, no, false) turns the worker off for a reader
// that cannot have threads: scans then fetch on the SQLite thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "odbc/odbc.hpp"

namespace ovd::engine {

inline constexpr const char* kReadAheadVariable = "OVD_READ_AHEAD";
// Whether the setting allows a worker thread (read at each call; on when unset).
bool readAheadAllowed();

class ReadAhead {
public:
    // Takes over a cursor on an executed statement, before its first row.
    explicit ReadAhead(std::unique_ptr<odbc::BlockCursor> rows, size_t blockRows = 1024);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    size_t columnCount() const noexcept { return kinds_.size(); }
    odbc::ValueKind kind(size_t col) const { return kinds_.at(col); }

    // Advances to the next row; false at the end. Throws what the worker met.
    bool next();
    // As BlockCursor::cell: the current row's value, valid until next().
    odbc::BlockCursor::Cell cell(size_t col) const noexcept {
        const Slot& s = current_->slots[pos_ * kinds_.size() + col];
        if (s.size < 0) return {};
        return {current_->bytes.data() + s.offset, static_cast<size_t>(s.size)};
    }

private:
    struct Slot {
        size_t offset = 0;
        int64_t size = -1;  // -1: null
    };
    struct Block {
        std::vector<char> bytes;
        std::vector<Slot> slots;  // row by row, one per column
        size_t rows = 0;
        bool last = false;  // no rows follow this block
        std::exception_ptr error;
    };
    void work() noexcept;
    void fill(Block& b);

    std::unique_ptr<odbc::BlockCursor> rows_;
    std::vector<odbc::ValueKind> kinds_;
    size_t blockRows_;
    Block blocks_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by the mutex: blocks the worker may fill, blocks filled for the
    // reader (oldest first), and the reader's word to stop.
    std::vector<Block*> free_;
    std::deque<Block*> ready_;
    bool stop_ = false;
    Block* current_ = nullptr;  // the reader's block
    size_t pos_ = 0;
    bool started_ = false;
    bool ended_ = false;
    std::thread worker_;
};

}  // namespace ovd::engine
