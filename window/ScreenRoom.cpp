/*
 * Works out how much client area fits on a window's screen by taking the style's title bar and
 * frame metrics off the screen's available geometry.
 */
#include "window/ScreenRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

QSize RoomOnScreen(const QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // With no screen to measure, the limit is Qt's own widget maximum.
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect available = screen->availableGeometry();
    const int frame = window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QSize(available.width() - 2 * frame, available.height() - titleBar - 2 * frame);
}
