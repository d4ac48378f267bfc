// Sending on a connected TCP socket past QTcpSocket, where Qt has no call for it.
#pragma once

#include <QtGlobal>

class QByteArray;
class QTcpSocket;

// Writes to the socket at once, past its own write buffer, without waiting. The web
// server sends one packet's message to many push clients; through QTcpSocket each
// write switches the socket's write notifier on and off again in the event
// dispatcher and signals twice, which costs more than the write itself.
// Only while the socket's own buffer is empty (bytesToWrite() == 0), or bytes would
// overtake what waits there. Returns the bytes the kernel took (0 when it takes none
// now: the caller queues the rest on the socket), or -1 when the socket takes none
// (closed, reset, no descriptor). Never blocks and never raises SIGPIPE.
qint64 SendWithoutWaiting(QTcpSocket& socket, const QByteArray& bytes);

// Ends our direction of the connection (a FIN) while the peer's may go on sending:
// an answer then reaches a client that is still sending, where a close would reset
// the connection and lose it. False where the socket has none.
bool ShutDownSending(qintptr descriptor);

// Copies up to size bytes the kernel holds for the socket, unread and left there,
// without waiting: what a client has sent that Qt has not taken yet. The count
// copied, 0 when there is none, -1 on an error.
qint64 PeekWithoutWaiting(qintptr descriptor, char* data, qint64 size);
