#pragma once

// The floor the benchmarks compare against: a plain blocking TCP client that sends a 55AA
// request and reads exactly its reply, with nothing of Qt in the way.

#include "common/ports.h"
#include "protocols/frame55aa.h"

#include <QByteArray>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class RawFrameClient
{
public:
    explicit RawFrameClient(const char* ip)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(Ports::Frame55AA);
        ::inet_pton(AF_INET, ip, &address.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawFrameClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawFrameClient(const RawFrameClient&) = delete;
    RawFrameClient& operator=(const RawFrameClient&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Sends the request and reads the whole reply: the header, then the data its length field
    // announces (none for a write acknowledgement) and the checksum.
    bool roundTrip(const QByteArray& request)
    {
        if (::send(m_fd, request.constData(), size_t(request.size()), 0) != request.size())
            return false;
        char buffer[1024];
        if (!receive(buffer, Frame55AA::HeaderSize))
            return false;
        const bool isWrite = buffer[Frame55AA::Offset::CommandType] != 0;
        const int length = qFromLittleEndian<quint16>(buffer + Frame55AA::Offset::Length);
        const int rest = (isWrite ? 0 : length) + Frame55AA::ChecksumSize;
        return rest <= int(sizeof buffer) - Frame55AA::HeaderSize
            && receive(buffer + Frame55AA::HeaderSize, rest);
    }

private:
    bool receive(char* into, int count)
    {
        int received = 0;
        while (received < count) {
            const ssize_t n = ::recv(m_fd, into + received, size_t(count - received), 0);
            if (n <= 0)
                return false;
            received += int(n);
        }
        return true;
    }

    int m_fd = -1;
};
