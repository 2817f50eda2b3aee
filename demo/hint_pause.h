#pragma once
// How long the demo's hints stay up: 20 s for every widget of the application, the dialogs'
// too, unless a widget sets its own time. Installed once on the application.

#include <QObject>

namespace quelvan::demo {

class THintPause : public QObject {
public:
    static constexpr int kHintMs = 20000;

    explicit THintPause(QObject* Owner);
    ~THintPause() override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

}  // namespace quelvan::demo
