// A list of text lines whose content changes at full speed while its
// painting follows at most the display's refresh rate: a list view repainted
// after every change would spend far more time painting than the changes cost.
#pragma once

#include <QListView>
#include <QStringList>
#include <QTimer>

namespace widgets {

class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    void addLine(const QString& line);
    void deleteLine(int index);
    int count() const { return lines_.size(); }
    // The content, current after every change, whether shown yet or not.
    const QStringList& lines() const { return lines_; }

    // Return: the height of a row showing this line in the current style and
    // font.
    int rowHeight(const QString& line) const;
    // Return: the number of screen refreshes of the view so far.
    quint64 refreshCount() const { return refreshes_; }

private:
    class Model;

    void scheduleRefresh();
    void refresh();

    Model* model_;
    QStringList lines_;
    QTimer refreshTimer_;
    bool changed_ = false;   // the content changed since the last refresh
    quint64 refreshes_ = 0;  // the refreshes so far
};

}  // namespace widgets
