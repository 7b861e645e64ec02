// A small HTTP/1.1 server on the loopback address for the fetch benchmarks: it sends the files
// of one folder with sendfile(), one thread per connection, so that neither the program nor
// its baseline (curl) waits for the server.
//
//   orvserve ROOT
//
// prints the port it listens on as its first line and serves until it is ended. GET only;
// the path below ROOT, without "..".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void answer(int client, const std::string &root)
{
    std::string request;
    char buf[8192];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
            ::close(client);
            return;
        }
        request.append(buf, size_t(n));
    }
    const size_t space = request.find(' ');
    const size_t end = request.find(' ', space + 1);
    const std::string path = request.substr(space + 1, end - space - 1);
    const int fd = path.find("..") == std::string::npos ? ::open((root + path).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string missing = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(client, missing.data(), missing.size());
    } else {
        const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/zip\r\n"
                                 "Content-Length: " + std::to_string(st.st_size) + "\r\n\r\n";
        (void)!::write(client, head.data(), head.size());
        off_t offset = 0;
        while (offset < st.st_size && ::sendfile(client, fd, &offset, size_t(st.st_size - offset)) > 0) {
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::shutdown(client, SHUT_WR);
    while (::read(client, buf, sizeof buf) > 0) {
    }
    ::close(client);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvserve ROOT\n");
        return 2;
    }
    const std::string root = argv[1];
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("orvserve");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            std::thread(answer, client, root).detach();
    }
}
