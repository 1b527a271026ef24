#pragma once
// A small HTTP server of the test's own on 127.0.0.1, on threads of the test program: it
// listens on a port the system picks, answers each path as the test says (normally, slowly,
// cut short, too large, with an error status, a redirect, or not at all), counts the
// requests per path, and stops, closing every connection, when it is destroyed. One
// request per connection; every answer says "Connection: close".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora_app_test {

class LocalHttpServer {
public:
    enum class Kind {
        normal,           // 200, Content-Length, the body
        slow,             // 200, Content-Length, the body in `pieces` parts, pieceMs apart
        cutShort,         // 200, Content-Length of the whole body, half of it, then closed
        cutShortUnsized,  // 200, no length, half the body, then closed
        declaredTooLarge, // 200, Content-Length of `size`, then the body until the client goes
        streamedTooLarge, // 200, no length, the body over and over until `size` bytes are sent
        silent,           // reads the request and never answers
        silentAfterHead,  // 200 with Content-Length, then nothing more
        status,           // the status line `status` with the body
        redirect,         // 302 to `body`
    };
    struct Answer {
        Kind kind = Kind::normal;
        std::string body;
        int pieces = 1;
        int pieceMs = 0;
        long long size = 0;
        std::string status = "404 Not Found";
    };

    LocalHttpServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        if (::pipe(wake) != 0)
            return;
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LocalHttpServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            // Unblocks every connection thread waiting in recv, send or poll.
            for (int fd : connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        stopSignal.notify_all();
        if (wake[1] >= 0)
            (void)!::write(wake[1], "x", 1);
        if (acceptor.joinable())
            acceptor.join();
        for (auto& worker : workers)
            worker.join();
        for (int fd : connections)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool isRunning() const { return boundPort != 0 && acceptor.joinable(); }
    int port() const { return boundPort; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(boundPort) + path; }

    void answer(const std::string& path, const Answer& how)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[path] = how;
    }

    int requests(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[path];
    }

private:
    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if ((fds[1].revents & POLLIN) != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            connections.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits ms, or less when the server stops; false when it stopped.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    bool sendAll(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    static std::string head(const std::string& status, long long length)
    {
        std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n";
        if (length >= 0)
            text += "Content-Length: " + std::to_string(length) + "\r\n";
        return text + "Connection: close\r\n\r\n";
    }

    void serve(int fd)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t pathStart = request.find(' ');
        const size_t pathEnd = pathStart == std::string::npos ? pathStart : request.find(' ', pathStart + 1);
        const std::string path = pathEnd == std::string::npos ? "" : request.substr(pathStart + 1, pathEnd - pathStart - 1);
        Answer how;
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[path];
            const auto found = answers.find(path);
            known = found != answers.end();
            if (known)
                how = found->second;
        }
        if (!known) {
            sendAll(fd, head("404 Not Found", 0));
            ::shutdown(fd, SHUT_WR);
            return;
        }
        const std::string& body = how.body;
        switch (how.kind) {
            case Kind::normal:
                sendAll(fd, head("200 OK", static_cast<long long>(body.size())) + body);
                break;
            case Kind::slow: {
                if (!sendAll(fd, head("200 OK", static_cast<long long>(body.size()))))
                    break;
                const size_t piece = (body.size() + static_cast<size_t>(how.pieces) - 1) / static_cast<size_t>(how.pieces);
                for (size_t at = 0; at < body.size(); at += piece)
                    if (!pause(how.pieceMs) || !sendAll(fd, body.substr(at, piece)))
                        break;
                break;
            }
            case Kind::cutShort:
                sendAll(fd, head("200 OK", static_cast<long long>(body.size())) + body.substr(0, body.size() / 2));
                break;
            case Kind::cutShortUnsized:
                sendAll(fd, head("200 OK", -1) + body.substr(0, body.size() / 2));
                break;
            case Kind::declaredTooLarge:
                if (sendAll(fd, head("200 OK", how.size)))
                    for (long long sent = 0; sent < how.size && sendAll(fd, body); sent += static_cast<long long>(body.size()))
                        ;
                break;
            case Kind::streamedTooLarge:
                if (sendAll(fd, head("200 OK", -1)))
                    for (long long sent = 0; sent < how.size && sendAll(fd, body); sent += static_cast<long long>(body.size()))
                        ;
                break;
            case Kind::silent:
                while (pause(1000))
                    ;
                break;
            case Kind::silentAfterHead:
                if (sendAll(fd, head("200 OK", static_cast<long long>(body.size()))))
                    while (pause(1000))
                        ;
                break;
            case Kind::status:
                sendAll(fd, head(how.status, static_cast<long long>(body.size())) + body);
                break;
            case Kind::redirect:
                sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + body + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
        }
        ::shutdown(fd, SHUT_WR);
    }

    int listener = -1;
    int wake[2] = {-1, -1};
    int boundPort = 0;
    std::thread acceptor;
    std::mutex mutex;
    std::condition_variable stopSignal;
    // Guarded by mutex.
    bool stopping = false;
    std::map<std::string, Answer> answers;
    std::map<std::string, int> counts;
    std::vector<int> connections;
    std::vector<std::thread> workers;
};

} // namespace velmora_app_test
