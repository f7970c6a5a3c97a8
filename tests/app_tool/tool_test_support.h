// Helpers of the tool tests: a temporary registry store, direct access to its values, and an
// answerer for the modal windows the dialogs open.
#ifndef TESTS_APP_TOOL_TOOL_TEST_SUPPORT_H
#define TESTS_APP_TOOL_TOOL_TEST_SUPPORT_H

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "kvplatform/kv_registry.h"
#include "kvtool/registry_store.h"

// A store of its own below a temporary folder, for the life of the object.
class TempStore {
public:
    TempStore() : m_root(m_dir.filePath(QStringLiteral("HKLM")))
    {
        m_old = qgetenv("KV_REGISTRY_ROOT");
        qputenv("KV_REGISTRY_ROOT", m_root.toLocal8Bit());
    }
    ~TempStore() { qputenv("KV_REGISTRY_ROOT", m_old); }
    const QString& Root() const { return m_root; }
    QString Folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_root;
    QByteArray m_old;
};

inline KV_LONG SetRawValue(const char16_t* keyPath, const char16_t* name, KV_DWORD type,
                           const std::vector<uint8_t>& data)
{
    KV_HKEY key = nullptr;
    KV_LONG result = KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, keyPath, 0, KV_KEY_ALL_ACCESS, &key, nullptr);
    if (result == 0) {
        result = KV_RegSetValueEx(key, name, type, data.data(), static_cast<KV_DWORD>(data.size()));
        KV_RegCloseKey(key);
    }
    return result;
}

// A value's type and bytes, or nothing when the key or the value is missing.
struct RawValue {
    KV_DWORD type = 0;
    std::vector<uint8_t> data;
};
inline std::optional<RawValue> GetRawValue(const char16_t* keyPath, const char16_t* name)
{
    KV_HKEY key = nullptr;
    if (KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, keyPath, 0, KV_KEY_READ, &key) != 0) {
        return std::nullopt;
    }
    RawValue value;
    KV_DWORD size = 0;
    std::optional<RawValue> found;
    if (KV_RegQueryValueEx(key, name, &value.type, nullptr, &size) == 0) {
        value.data.resize(size);
        if (KV_RegQueryValueEx(key, name, &value.type, value.data.data(), &size) == 0) {
            found = value;
        }
    }
    KV_RegCloseKey(key);
    return found;
}

inline std::vector<uint8_t> Utf16Data(std::u16string_view text)  // with the terminating zero
{
    std::vector<uint8_t> data;
    for (char16_t c : text) {
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    data.insert(data.end(), {0, 0});
    return data;
}

inline void Deploy(std::u16string_view name, std::u16string_view text = u"eJwDAAAAAAE=")
{
    ASSERT_EQ(WriteDeployedProfile(name, text), 0);
}

// Every file below a folder with its bytes, to see that nothing was written.
inline std::vector<std::pair<QString, QByteArray>> Snapshot(const QString& folder)
{
    std::vector<std::pair<QString, QByteArray>> files;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (QFileInfo(path).isDir()) {
            files.emplace_back(path + QLatin1Char('/'), QByteArray());
            for (auto& entry : Snapshot(path)) {
                files.push_back(std::move(entry));
            }
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.emplace_back(path, file.readAll());
        }
    }
    return files;
}

// Answers the modal windows that open while it lives, in order: each planned answer gets the
// window. Every window is recorded (title, and a message box's text); one without a planned
// answer is recorded as unexpected and closed.
class ModalAnswerer {
public:
    struct Seen {
        QString title;
        QString text;  // a message box's text
    };

    ModalAnswerer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    ~ModalAnswerer() { m_timer.stop(); }

    void Plan(std::function<void(QWidget*)> answer) { m_plan.push_back(std::move(answer)); }
    // Plans to press a message box's button.
    void PlanButton(QMessageBox::StandardButton button)
    {
        Plan([button](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr) << "expected a message box";
            ASSERT_NE(box->button(button), nullptr);
            box->button(button)->click();
        });
    }

    const std::vector<Seen>& SeenWindows() const { return m_seen; }
    int Unexpected() const { return m_unexpected; }
    int Pending() const { return static_cast<int>(m_plan.size()); }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property(kAnswered).toBool()) {
            return;
        }
        modal->setProperty(kAnswered, true);
        Seen seen{modal->windowTitle(), {}};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
        }
        m_seen.push_back(seen);
        if (m_plan.empty()) {
            ++m_unexpected;
            static_cast<QDialog*>(modal)->reject();
            return;
        }
        auto answer = std::move(m_plan.front());
        m_plan.pop_front();
        answer(modal);
    }

public:
    // A window the answerer leaves alone (the dialog under test, when it runs modally).
    static void Ignore(QWidget* window) { window->setProperty(kAnswered, true); }

private:
    static constexpr const char* kAnswered = "kvTestAnswered";
    QTimer m_timer;
    std::deque<std::function<void(QWidget*)>> m_plan;
    std::vector<Seen> m_seen;
    int m_unexpected = 0;
};

inline std::vector<QString> MessageTexts(const ModalAnswerer& answers)
{
    std::vector<QString> texts;
    for (const auto& seen : answers.SeenWindows()) {
        texts.push_back(seen.text);
    }
    return texts;
}

// Writes a screenshot of the widget as a test artefact.
inline void SaveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(KV_TEST_OUTPUT_DIR));
    widget.grab().save(QStringLiteral(KV_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
}

#endif
