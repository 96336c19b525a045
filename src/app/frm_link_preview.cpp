// The preview of the table selected in the tree and its row count. Both read
// through the connection Log On holds, away from the window's thread; the
// connection is lent to one reader at a time (a preview, a link run, a Log On)
// and handed back on the form's thread, as the run and Log On do.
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
    unsigned epoch = 0;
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

bool FrmLink::previewPending() const { return state_->previewBusy || state_->previewNext.has_value(); }

void FrmLink::selectTable(int index) {
    // An older read still going on stops at its next row; its result is dropped.
    ++state_->previewGeneration;
    if (state_->previewStop) state_->previewStop->store(true);
    state_->previewNext.reset();
    Preview& preview = model_.preview;
    preview = Preview{};
    if (index < 0 || static_cast<size_t>(index) >= model_.PVTreeViewX1.size()) {
        model_.notify();
        return;
    }
    preview.table = model_.PVTreeViewX1.table(static_cast<size_t>(index)).caption;
    if (!state_->loggedOn) {
        preview.phase = Preview::Phase::Failed;
        preview.error = "Not logged on.";
    } else {
        preview.phase = Preview::Phase::Reading;
        schedulePreview({false, static_cast<size_t>(index), state_->previewGeneration});
    }
    model_.notify();
}

void FrmLink::btnRowCount_Click() {
    Preview& preview = model_.preview;
    if (preview.phase != Preview::Phase::Shown || preview.counting) return;
    size_t index = model_.PVTreeViewX1.size();
    for (size_t i = 0; i < model_.PVTreeViewX1.size(); ++i)
        if (model_.PVTreeViewX1.table(i).caption == preview.table) index = i;
    if (index == model_.PVTreeViewX1.size()) return;
    preview.counting = true;
    preview.rowCount.reset();
    preview.countError.clear();
    schedulePreview({true, index, state_->previewGeneration});
    model_.notify();
}

void FrmLink::schedulePreview(const PreviewRequest& request) {
    const bool free = state_->objConnection && !state_->previewBusy && !state_->linking && !state_->logOnPending;
    if (free) startPreview(request);
    else state_->previewNext = request;
}

void FrmLink::startPreview(const PreviewRequest& request) {
    auto job = std::make_shared<PreviewJob>();
    job->request = request;
    job->epoch = state_->connectionEpoch;
    job->connection = std::move(state_->objConnection);
    job->stop = std::make_shared<std::atomic<bool>>(false);
    state_->previewStop = job->stop;
    state_->previewBusy = true;
    std::weak_ptr<State> alive = state_;
    platform_->runAside([job] { job->run(); },
                        [this, job, alive] {
                            // The form may be gone, or Log Off may have closed
                            // this connection meanwhile: it ends with the job.
                            const auto state = alive.lock();
                            if (!state || job->epoch != state->connectionEpoch) return;
                            finishPreview(*job);
                        });
}

void FrmLink::finishPreview(PreviewJob& job) {
    state_->previewBusy = false;
    state_->previewStop.reset();
    state_->objConnection = std::move(job.connection);
    const bool current = job.request.generation == state_->previewGeneration;
    if (state_->linkAfterPreview) {
        // A preview cut short for Link reads again once the run is over.
        state_->linkAfterPreview = false;
        if (current && !job.request.count && job.stop->load()) state_->previewNext = job.request;
        else if (current) applyPreview(job);
        btnExtract_Click();
        startWaitingPreview();  // waits on if the run started
        return;
    }
    if (current) applyPreview(job);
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
