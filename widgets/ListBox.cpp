#include "widgets/ListBox.h"

#include <QAbstractListModel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>

namespace widgets {

// What the view shows: a snapshot of the content taken at each refresh.
class ListBox::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : shown_.size(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_.size())
            return {};
        return shown_.at(index.row());
    }

    // Only rows whose text differs are repainted: in the common case, every
    // line the same outcome, a refresh paints nothing at all. Copied line by
    // line, never by sharing the list: a shared list is copied whole at the
    // next change to it, an allocation in the pass that makes the change.
    void show(const QStringList& lines)
    {
        const int before = shown_.size();
        const int after = lines.size();
        int first = after, last = -1;
        for (int row = 0; row < std::min(before, after); ++row) {
            if (shown_.at(row) != lines.at(row)) {
                shown_[row] = lines.at(row);
                first = std::min(first, row);
                last = row;
            }
        }
        if (after > before) {
            beginInsertRows({}, before, after - 1);
            for (int row = before; row < after; ++row)
                shown_.append(lines.at(row));
            endInsertRows();
        } else if (after < before) {
            beginRemoveRows({}, after, before - 1);
            shown_.resize(after);
            endRemoveRows();
        }
        if (last >= 0)
            emit dataChanged(index(first), index(last), {Qt::DisplayRole});
    }

private:
    QStringList shown_;
};

ListBox::ListBox(QWidget* parent)
    : QListView(parent)
    , model_(new Model(this))
{
    setModel(model_);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    double hz = 60.0;
    if (const QScreen* s = screen(); s && s->refreshRate() > 0)
        hz = std::min(hz, s->refreshRate());
    refreshTimer_.setInterval(static_cast<int>(std::ceil(1000.0 / hz)));
    connect(&refreshTimer_, &QTimer::timeout, this, &ListBox::refresh);
}

void ListBox::addLine(const QString& line)
{
    lines_.append(line);
    scheduleRefresh();
}

void ListBox::deleteLine(int index)
{
    lines_.removeAt(index);
    scheduleRefresh();
}

int ListBox::rowHeight(const QString& line) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = line;
    const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    return std::max(size.height(), fontMetrics().height());
}

void ListBox::scheduleRefresh()
{
    changed_ = true;
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

void ListBox::refresh()
{
    // The timer runs on while the content changes and stops after an
    // interval without a change: a start registers it with the event
    // dispatcher, which allocates, and the lines change at every pass.
    if (!changed_) {
        refreshTimer_.stop();
        return;
    }
    changed_ = false;
    model_->show(lines_);
    ++refreshes_;
}

}  // namespace widgets
