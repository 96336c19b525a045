/*
 * Reads rows from a driver cursor on a worker thread, into two reusable blocks that pass between
 * the worker and the reader. The constructor gives both blocks to the worker through free_. work()
 * takes a free block, fills it with fill() and queues it on ready_. next() steps through the
 * current block, then returns it to free_ and waits for the oldest ready one. Every hand-off goes
 * through mutex_ and changed_, and the destructor sets stop_ and joins the worker.
 */
#include "engine/read_ahead.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.hpp"

namespace ovd::engine {

namespace {
// A block also ends when its values pass this size, so wide rows stay bounded.
constexpr size_t kBlockBytes = 4u << 20;
}  // namespace

bool readAheadAllowed() {
    const char* v = std::getenv(kReadAheadVariable);
    if (!v) return true;
    const std::string s = base::lowerAscii(base::trimBlanks(v));
    // Unset, or any value other than these four after trimming and lowering (so " OFF " counts as
    // off), allows the worker.
    return !(s == "off" || s == "0" || s == "no" || s == "false");
}

ReadAhead::ReadAhead(std::unique_ptr<odbc::BlockCursor> rows, size_t blockRows)
    : rows_(std::move(rows)), blockRows_(blockRows ? blockRows : 1) {
    kinds_.reserve(rows_->columnCount());
    for (size_t i = 0; i < rows_->columnCount(); ++i) kinds_.push_back(rows_->kind(i));
    // Both blocks start with the worker: it fills one, then the other while
    // the reader is on the first.
    free_ = {&blocks_[0], &blocks_[1]};
    worker_ = std::thread([this] { work(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ReadAhead::fill(Block& b) {
    b.bytes.clear();
    b.slots.clear();
    b.rows = 0;
    b.last = false;
    b.error = nullptr;
    const size_t n = kinds_.size();
    // The size test runs before each row, so a block can pass kBlockBytes by one row's values.
    while (b.rows < blockRows_ && b.bytes.size() < kBlockBytes) {
        if (!rows_->next()) {
            b.last = true;
            return;
        }
        for (size_t col = 0; col < n; ++col) {
            const odbc::BlockCursor::Cell c = rows_->cell(col);
            Slot s;
            if (c.data) {
                // Stored as an offset rather than a pointer because the resize below may move the
                // buffer; a null cell keeps size -1.
                s.offset = b.bytes.size();
                s.size = static_cast<int64_t>(c.size);
                // Text keeps the NUL byte that follows it in the cursor.
                const bool text = kinds_[col] == odbc::ValueKind::Text;
                // E.g. 5 bytes of text at offset 10 take bytes 10 to 14, with the NUL at 15, while
                // the slot's size stays 5.
                b.bytes.resize(s.offset + c.size + (text ? 1 : 0));
                if (c.size) std::memcpy(b.bytes.data() + s.offset, c.data, c.size);
                if (text) b.bytes[s.offset + c.size] = '\0';
            }
            b.slots.push_back(s);
        }
        ++b.rows;
    }
}

void ReadAhead::work() noexcept {
    for (;;) {
        Block* b = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Testing stop_ first lets the destructor end a worker that is waiting for a block.
            changed_.wait(lock, [&] { return stop_ || !free_.empty(); });
            if (stop_) return;
            b = free_.back();
            free_.pop_back();
        }
        try {
            fill(*b);
        } catch (...) {
            b->error = std::current_exception();
            b->last = true;
        }
        const bool last = b->last;
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(b);
        }
        changed_.notify_all();
        // A last or failed block ends the worker, so the reader must not wait for another after
        // it.
        if (last) return;
    }
}

bool ReadAhead::next() {
    if (ended_) return false;
    if (started_ && pos_ + 1 < current_->rows) {
        ++pos_;
        return true;
    }
    for (;;) {
        // The worker has returned after a last block, so waiting for ready_ here would never end.
        if (started_ && current_->last) {
            ended_ = true;
            return false;
        }
        Block* b = nullptr;
        {
            std::unique_lock lock(mutex_);
            // The block just read goes back to the worker as the reader takes the next.
            if (current_) {
                free_.push_back(current_);
                changed_.notify_all();
            }
            changed_.wait(lock, [&] { return !ready_.empty(); });
            b = ready_.front();
            ready_.pop_front();
        }
        current_ = b;
        started_ = true;
        pos_ = 0;
        if (b->error) {
            ended_ = true;
            std::rethrow_exception(b->error);
        }
        // An empty block, e.g. a cursor that ends just at a block boundary, loops back and ends on
        // its last flag.
        if (b->rows > 0) return true;
    }
}

}  // namespace ovd::engine
