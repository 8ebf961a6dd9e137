#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

// Places each widget at the rectangle it was designed at within a container of
// the design size, then keeps its distances to the edges it is anchored to as
// the container changes size: anchored to two opposite edges it stretches,
// anchored to one it moves with that edge, anchored to neither it stays put.
class AnchorLayout : public QLayout {
    Q_OBJECT
public:
    AnchorLayout(QSize designSize, QWidget* parent);
    ~AnchorLayout() override;

    void AddWidget(QWidget* widget, const QRect& designGeometry, Qt::Edges anchors);

    // Where a control designed at `design` goes in a container of `size`.
    static QRect Place(const QRect& design, Qt::Edges anchors, QSize designSize, QSize size);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(mItems.size()); }
    QSize sizeHint() const override { return mDesignSize; }
    QSize minimumSize() const override { return QSize(0, 0); }
    void setGeometry(const QRect& rect) override;

private:
    struct Item {
        QLayoutItem* LayoutItem;
        QRect Design;
        Qt::Edges Anchors;
    };
    QSize mDesignSize;
    QList<Item> mItems;
};
