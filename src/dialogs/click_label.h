#pragma once
// A label that reports a left-button click: pressed and released over it, like a classic
// label's click event. Used for the link captions of the dialogs.

#include <QLabel>

namespace quelvan {

class TClickLabel : public QLabel {
    Q_OBJECT

public:
    explicit TClickLabel(QWidget* Parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    bool pressed_ = false;
};

}  // namespace quelvan
