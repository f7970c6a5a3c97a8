// Helpers for driving dialogs through their real widgets.
#ifndef TESTS_APP_DIALOG_DIALOG_TEST_SUPPORT_H
#define TESTS_APP_DIALOG_DIALOG_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "kvdialog/kv_dialog.h"

// Runs the action on the next modal widget that opens above the current one, once it is the
// active window, from inside its event loop.
inline void AnswerNextModal(std::function<void(QWidget*)> action)
{
    QWidget* below = QApplication::activeModalWidget();
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, below, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != below && modal->isVisible()) {
            if (QApplication::activeWindow() != modal) {
                modal->activateWindow();
                return;
            }
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

// Records the notifications a dialog receives.
struct NotifyLog {
    struct Entry {
        int id;
        KV_NotifyCode code;
        KV_NotifyArgs args;
    };
    std::vector<Entry> entries;

    void Listen(CKV_Dialog& dialog, int id, std::initializer_list<KV_NotifyCode> codes)
    {
        for (KV_NotifyCode code : codes) {
            dialog.OnNotify(id, code, [this](KV_NotifyArgs& args) {
                entries.push_back({args.id, args.code, args});
            });
        }
    }
    int Count(int id, KV_NotifyCode code) const
    {
        int n = 0;
        for (const Entry& e : entries) {
            n += e.id == id && e.code == code;
        }
        return n;
    }
    void Clear() { entries.clear(); }
};

#endif
