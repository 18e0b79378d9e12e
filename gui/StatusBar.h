#pragma once
// TStatusBar: the main window's status bar, panels of fixed widths from the left, clipped by the
// window's right edge.

#include <QWidget>

#include <initializer_list>
#include <vector>

class QLabel;

class TStatusBar : public QWidget {
public:
    TStatusBar(QWidget* parent, std::initializer_list<int> widths);
    int PanelCount() const { return static_cast<int>(FPanels.size()); }
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    QLabel* Panel(int panel) const { return FPanels.at(static_cast<size_t>(panel)); }

private:
    std::vector<QLabel*> FPanels;
};
