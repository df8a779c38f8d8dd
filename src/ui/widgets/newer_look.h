// The switch for the newer, rounder control look and the adjustments that
// follow from it. The look exists only on newer versions of another desktop
// system, so here the flag can never be turned on and every adjustment does
// nothing; the button re-layout is kept as a pure function so that windows
// laid out for it can be checked.
#pragma once

#include <QList>
#include <QMenu>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

#include "ui/imaging/image.h"

namespace orvix::ui {

bool isLiquidGlassEnabled();
// YES turns the flag on only on a system that has the look (none here).
void setLiquidGlassEnabled(bool enabled);

// The class-level margins of aligned buttons.
double liquidGlassEdgeMargin();
void setLiquidGlassEdgeMargin(double margin);
double liquidGlassButtonGap();
void setLiquidGlassButtonGap(double gap);
double liquidGlassBottomMargin();
void setLiquidGlassBottomMargin(double margin);

// Horizontal autoresizing bits of a button.
enum HorizontalResizing : unsigned { FlexibleLeftMargin = 1, FlexibleWidth = 2, FlexibleRightMargin = 4 };
struct AlignedButton {
  QRectF frame;
  unsigned horizontalMask = 0;
};
// The buttons' frames after the re-layout along the bottom of a view
// `boundsWidth` wide: right-anchored buttons (flexible left margin) packed
// from the right edge, left-anchored ones (flexible right margin) from the
// left, `gap` apart; others keep their frames. Fewer than two buttons: no
// change. Frames come back in the order given.
std::vector<QRectF> realignedButtonFrames(double boundsWidth, const std::vector<AlignedButton>& buttons,
                                          double edgeMargin, double gap);

// The view operations: nothing while the flag is off.
void realignLiquidGlassButtons(QWidget* view);
void reduceWidthByLiquidGlassGap(QWidget* view);
void moveRightByLiquidGlassGap(QWidget* view);
void awakeLiquidGlassLabel(QWidget* label);
// Null while the flag is off (and for a null or empty name).
ImageRef liquidGlassSymbolNamed(const QString& name);
void updateWithLiquidGlassSymbols(QMenu* menu, const QList<QPair<QString, QString>>& pathsAndSymbols);

}  // namespace orvix::ui
