#include "gui/StatusBar.h"

#include <QLabel>

namespace {

constexpr int StatusBarHeight = 20;

} // namespace

TStatusBar::TStatusBar(QWidget* parent, std::initializer_list<int> widths) : QWidget(parent) {
    setFixedHeight(StatusBarHeight);
    int left = 0;
    for (int width : widths) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(FPanels.size() + 1));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(3);
        panel->setGeometry(left, 1, width - 2, StatusBarHeight - 1);
        FPanels.push_back(panel);
        left += width;
    }
}

QString TStatusBar::PanelText(int panel) const {
    return Panel(panel)->text();
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    Panel(panel)->setText(text);
}
