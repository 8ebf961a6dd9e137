/*
 * Sizes controls by arithmetic on the difference between the container's present size and its
 * design size. Adding a widget or item records its design rectangle and anchored edges;
 * setGeometry then works out each rectangle afresh from that record, so repeated resizing
 * accumulates no drift. Place does the calculation without touching a widget and treats the two
 * axes independently.
 */
#include "window/AnchorLayout.h"

#include <QWidget>

#include <algorithm>

namespace {

// One axis: the control's start and length for a container grown by `growth`.
std::pair<int, int> PlaceOnAxis(int start, int length, bool nearAnchored, bool farAnchored, int growth)
{
    // Start 10, length 100, growth 50: both anchors give {10, 150}, the far one alone {60, 100}.
    // Growth of -120 with both would give -20, so the length stops at 0.
    if (nearAnchored && farAnchored)
        return {start, std::max(0, length + growth)};
    if (farAnchored)
        return {start + growth, length};
    return {start, length};
}

} // namespace

AnchorLayout::AnchorLayout(QSize designSize, QWidget* parent) : QLayout(parent), mDesignSize(designSize)
{
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

AnchorLayout::~AnchorLayout()
{
    // The layout owns the items only: deleting a QWidgetItem leaves its widget alive.
    for (const Item& item : std::as_const(mItems))
        delete item.LayoutItem;
}

void AnchorLayout::AddWidget(QWidget* widget, const QRect& designGeometry, Qt::Edges anchors)
{
    addChildWidget(widget);
    mItems.append(Item{new QWidgetItem(widget), designGeometry, anchors});
    invalidate();
}

QRect AnchorLayout::Place(const QRect& design, Qt::Edges anchors, QSize designSize, QSize size)
{
    const auto [x, width] = PlaceOnAxis(design.x(), design.width(), anchors.testFlag(Qt::LeftEdge),
                                        anchors.testFlag(Qt::RightEdge), size.width() - designSize.width());
    const auto [y, height] = PlaceOnAxis(design.y(), design.height(), anchors.testFlag(Qt::TopEdge),
                                         anchors.testFlag(Qt::BottomEdge), size.height() - designSize.height());
    return QRect(x, y, width, height);
}

void AnchorLayout::addItem(QLayoutItem* item)
{
    // This path brings no design rectangle, so the widget's present geometry serves as one.
    const QRect design = item->widget() ? item->widget()->geometry() : QRect(QPoint(), item->sizeHint());
    mItems.append(Item{item, design, Qt::LeftEdge | Qt::TopEdge});
}

QLayoutItem* AnchorLayout::itemAt(int index) const
{
    return index >= 0 && index < mItems.size() ? mItems.at(index).LayoutItem : nullptr;
}

QLayoutItem* AnchorLayout::takeAt(int index)
{
    if (index < 0 || index >= mItems.size())
        return nullptr;
    // Once out of the list the item is the caller's to delete; the destructor no longer sees it.
    return mItems.takeAt(index).LayoutItem;
}

void AnchorLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    for (const Item& item : std::as_const(mItems)) {
        // Place assumes a container at the origin; the translation adds the rectangle's own
        // corner.
        const QRect placed = Place(item.Design, item.Anchors, mDesignSize, rect.size()).translated(rect.topLeft());
        // Straight to the widget: a layout item would widen a control to its
        // minimum size, and the controls keep the sizes they were designed at.
        if (QWidget* widget = item.LayoutItem->widget())
            widget->setGeometry(placed);
        else
            item.LayoutItem->setGeometry(placed);
    }
}
