// The table tree as a model: below an invisible root, the data-source node,
// the caption node and one table node per table, each with a check state.
#pragma once

#include <string>
#include <vector>

namespace ovd::connection {

struct TableNode {
    std::string caption;      // table name as shown
    std::string dataVariant;  // the same name; what Save and Link read
    int checkBoxState = 0;    // 1 ticked, 0 not
    // The source's name with its schema ("hr.staff"); tells apart tables of
    // one name in several schemas, which share the caption.
    std::string sourceName;
};

class TableTree {
public:
    // Removes every node below the root.
    void removeAll() {
        tables_.clear();
        sourceCaption_.clear();
        captionCaption_.clear();
        hasUpper_ = false;
    }
    // Adds the data-source node and the caption node below it.
    void addUpperNodes(std::string sourceCaption, std::string caption) {
        sourceCaption_ = std::move(sourceCaption);
        captionCaption_ = std::move(caption);
        hasUpper_ = true;
    }
    bool hasUpperNodes() const { return hasUpper_; }
    const std::string& sourceCaption() const { return sourceCaption_; }
    const std::string& captionNodeCaption() const { return captionCaption_; }

    void reserve(size_t n) { tables_.reserve(n); }
    // Adds a table node below the caption node, caption and data text the same name.
    void addTable(std::string name, int checkBoxState, std::string sourceName = {}) {
        TableNode node;
        node.sourceName = sourceName.empty() ? name : std::move(sourceName);
        node.caption = name;
        node.dataVariant = std::move(name);
        node.checkBoxState = checkBoxState;
        tables_.push_back(std::move(node));
    }

    size_t size() const { return tables_.size(); }
    TableNode& table(size_t i) { return tables_[i]; }
    const TableNode& table(size_t i) const { return tables_[i]; }

    // The checked-node walk: every table node once, in display order.
    template <class Visit>
    void walk(Visit&& visit) {
        for (auto& node : tables_) visit(node);
    }
    template <class Visit>
    void walk(Visit&& visit) const {
        for (const auto& node : tables_) visit(node);
    }

    void selectAll() {
        walk([](TableNode& n) { if (n.checkBoxState == 0) n.checkBoxState = 1; });
    }
    void unselectAll() {
        walk([](TableNode& n) { if (n.checkBoxState == 1) n.checkBoxState = 0; });
    }

private:
    std::vector<TableNode> tables_;
    std::string sourceCaption_;
    std::string captionCaption_;
    bool hasUpper_ = false;
};

}  // namespace ovd::connection
