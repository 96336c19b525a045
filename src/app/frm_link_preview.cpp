// The preview of the table selected in the tree and its row count. Both read
// through the connection Log On holds, away from the window's thread; the
// connection is lent to one reader at a time (a preview, a row count, a Log On)
// and handed back on the form's thread, as Log On does. A link run never takes it.
#include <atomic>

#include "app/frm_link.hpp"
#include "app/frm_link_state.hpp"
#include "connection/table_preview.hpp"

namespace ovd::app {

using Preview = FormModel::Preview;

// One read of a preview or a row count. It runs aside and touches only its
// own members; the connection is handed to it and handed back when done.
struct FrmLink::PreviewJob {
    PreviewRequest request;
    std::unique_ptr<connection::SourceConnection> connection;
    std::shared_ptr<std::atomic<bool>> stop;
    connection::TablePreview content;
    int64_t rowCount = 0;
    std::string error;

    void run() noexcept {
        try {
            odbc::Connection* open = connection ? connection->openConnection() : nullptr;
            if (!open || request.index >= connection->tables().size()) {
                error = "The connection to the data source is closed.";
                return;
            }
            const odbc::TableRef& table = connection->tables()[request.index];
            if (request.count) {
                rowCount = connection::countTableRows(*open, table);
            } else {
                const auto stopped = [this] { return stop->load(); };
                content = connection::readTablePreview(*open, table, kPreviewRows, stopped);
                // Catalogues answer a table dropped since Log On with no columns, not an error.
                if (content.columns.empty() && !open->findTable(table.displayName()))
                    error = "The table '" + table.displayName() + "' is no longer in the data source.";
                // Cut short (Link pressed meanwhile): a part would read as the whole table.
                if (stopped()) error = "The preview was stopped.";
            }
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unexpected failure while reading the table";
        }
    }
};

void FrmLink::stopRead() {
    if (state_->read && state_->read->stop) state_->read->stop->store(true);
}

void FrmLink::dropRead() {
    // The read keeps the connection it was lent and closes it when it returns.
    stopRead();
    state_->read.reset();
    state_->previewNext.reset();
    if (model_.state == FormState::Previewing) model_.state = FormState::LoggedOn;
}

bool FrmLink::previewPending() const { return state_->read || state_->previewNext.has_value(); }

void FrmLink::selectTable(int index) {
    // An older read still going on stops at its next row; its result is dropped.
    stopRead();
    state_->previewNext.reset();
    Preview& preview = model_.preview;
    preview = Preview{};
    const auto& tree = model_.PVTreeViewX1;
    if (index < 0 || static_cast<size_t>(index) >= tree.size()) {
        model_.notify();
        return;
    }
    const connection::TableNode& node = tree.table(static_cast<size_t>(index));
    preview.index = index;
    preview.sourceName = node.sourceName;
    // Tables of one name in two schemas share a caption: the heading names the schema then.
    bool shared = false;
    tree.walk([&](const connection::TableNode& other) {
        shared = shared || (&other != &node && other.caption == node.caption);
    });
    preview.table = shared ? node.sourceName : node.caption;
    if (!state_->connected || !allows(Command::Preview)) {
        preview.phase = Preview::Phase::Failed;
        preview.error = "Not logged on.";
    } else {
        preview.phase = Preview::Phase::Reading;
        schedulePreview({false, static_cast<size_t>(index)});
    }
    model_.notify();
}

void FrmLink::btnRowCount_Click() {
    Preview& preview = model_.preview;
    if (preview.phase != Preview::Phase::Shown || preview.counting || preview.index < 0) return;
    preview.counting = true;
    preview.rowCount.reset();
    preview.countError.clear();
    schedulePreview({true, static_cast<size_t>(preview.index)});
    model_.notify();
}

void FrmLink::schedulePreview(const PreviewRequest& request) {
    // One user of the held connection at a time; a run waits for nothing
    // but holds the reads back until it is over.
    const bool free = state_->objConnection && !state_->read &&
                      (model_.state == FormState::LoggedOn || model_.state == FormState::Previewing);
    if (free) startPreview(request);
    else state_->previewNext = request;
}

void FrmLink::startPreview(const PreviewRequest& request) {
    auto job = std::make_shared<PreviewJob>();
    job->request = request;
    job->connection = std::move(state_->objConnection);
    job->stop = std::make_shared<std::atomic<bool>>(false);
    state_->read = job;
    model_.state = FormState::Previewing;
    std::weak_ptr<State> alive = state_;
    platform_->runAside([job] { job->run(); },
                        [this, job, alive] {
                            // The form may be gone, or Log Off or a new Log On
                            // may have let this read go: its connection ends with it.
                            const auto state = alive.lock();
                            if (!state || state->read != job) return;
                            finishPreview(*job);
                        });
}

bool FrmLink::currentRead(const PreviewJob& job) const {
    const Preview& preview = model_.preview;
    if (preview.index < 0 || static_cast<size_t>(preview.index) != job.request.index) return false;
    return job.request.count ? preview.counting : preview.phase == Preview::Phase::Reading;
}

void FrmLink::finishPreview(PreviewJob& job) {
    state_->read.reset();
    state_->objConnection = std::move(job.connection);
    if (model_.state == FormState::Previewing) model_.state = FormState::LoggedOn;
    if (currentRead(job)) {
        // A read cut short (by Link) reads again once the connection is
        // free; one cut short by a newer selection has that one waiting.
        if (job.stop->load() && !job.request.count) {
            if (!state_->previewNext) state_->previewNext = job.request;
        } else {
            applyPreview(job);
        }
    }
    model_.notify();
    startWaitingPreview();
}

void FrmLink::applyPreview(PreviewJob& job) {
    Preview& preview = model_.preview;
    if (job.request.count) {
        preview.counting = false;
        if (job.error.empty()) preview.rowCount = job.rowCount;
        else preview.countError = job.error;
    } else if (job.error.empty()) {
        preview.phase = Preview::Phase::Shown;
        preview.content = std::move(job.content);
    } else {
        preview.phase = Preview::Phase::Failed;
        preview.error = job.error;
    }
    model_.notify();
}

void FrmLink::startWaitingPreview() {
    if (!state_->previewNext) return;
    const PreviewRequest next = *state_->previewNext;
    state_->previewNext.reset();
    schedulePreview(next);
}

}  // namespace ovd::app
