#pragma once
// TStatusBar: the main window's status bar. Panels of fixed widths from the left; the last one
// takes the rest of the width, however wide the window is. Each panel's text is also its tool
// tip, so a text longer than its panel can still be read whole.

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlacePanels();
    std::vector<QLabel*> FPanels;
    std::vector<int> FWidths;
};
