/*
 * Lets a later start hand over to the running instance through a local socket.
 * AskRunningInstanceToShow must come before Listen: Listen deletes the socket file when it cannot
 * bind, which is right only once nobody has answered on it. On the listening side, OnNewConnection
 * passes each connection to OnRequest, which raises the window set by SetWindow.
 */
#include "kvtool/single_instance.h"

#include <cstring>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// sizeof counts the literal's terminating zero, which is not sent: 6 - 1 = 5 bytes.
constexpr int kRequestLength = sizeof CKV_SingleInstance::kShowRequest - 1;
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

CKV_SingleInstance::CKV_SingleInstance(const QString& name)
{
    // Qt makes sure the runtime folder belongs to the user and is private (0700).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && !name.isEmpty()) {
        m_path = QDir(runtime).filePath(name);
    }
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &CKV_SingleInstance::OnNewConnection);
}

bool CKV_SingleInstance::AskRunningInstanceToShow()
{
    if (m_path.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write(kShowRequest, kRequestLength);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    // The disconnect may already be complete, and waiting on an unconnected socket is an error in
    // Qt.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kConnectTimeoutMs);
    }
    return sent;
}

bool CKV_SingleInstance::Listen()
{
    if (m_path.isEmpty()) {
        return false;
    }
    if (m_server.listen(m_path)) {
        return true;
    }
    // Nobody answered on the path (checked before), so its socket file is left over.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

void CKV_SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnRequest(*socket); });
        OnRequest(*socket);  // what arrived with the connection
    }
}

void CKV_SingleInstance::OnRequest(QLocalSocket& socket)
{
    // A request may arrive in pieces, so fewer than 5 bytes means waiting for the next readyRead.
    // The state test stops a further call after the connection was ended below.
    if (socket.state() != QLocalSocket::ConnectedState || socket.bytesAvailable() < kRequestLength) {
        return;
    }
    // Nothing but the one request is accepted; either way the connection ends here.
    const QByteArray request = socket.read(kRequestLength);
    // Bytes left over after the first 5 make the request invalid, so "show\nx" is refused.
    const bool isShow =
        socket.bytesAvailable() == 0 && std::memcmp(request.constData(), kShowRequest, kRequestLength) == 0;
    socket.disconnectFromServer();
    // The pointer is null before SetWindow and again once the window is destroyed.
    if (isShow && m_window) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
}
