// One running instance per user: the first start listens on a local socket named after the
// main window's class in the user's runtime folder (reachable by that user only); a later
// start connects, asks it to show and raise its window, and ends.
#ifndef KVTOOL_SINGLE_INSTANCE_H
#define KVTOOL_SINGLE_INSTANCE_H

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QWidget>

class CKV_SingleInstance : public QObject {
public:
    // The one request a running instance accepts.
    static constexpr char kShowRequest[] = "show\n";

    explicit CKV_SingleInstance(const QString& name);

    // The socket's path; empty when the user has no usable runtime folder.
    const QString& SocketPath() const { return m_path; }
    // True when a running instance took the request to show itself.
    bool AskRunningInstanceToShow();
    // Starts listening, replacing a socket file that no instance answers on.
    bool Listen();
    // The window that a later start's request shows and raises.
    void SetWindow(QWidget* window) { m_window = window; }

private:
    void OnNewConnection();
    void OnRequest(QLocalSocket& socket);

    QString m_path;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};

#endif
