#pragma once
// A status bar with one section across the whole bar: its text is drawn left-aligned on one
// line and cut off at the right edge. Setting the text only schedules a repaint.
#include <QWidget>

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString PanelText;
};
