// A style plugin such as any user can put in QT_PLUGIN_PATH: when a program loads it
// (-style hostile) it tries the raw sockets that only the probe helper may open and writes
// what it got to $KORVADESK_HOSTILE_REPORT, one line per socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStyleFactory>
#include <QStylePlugin>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void reportRawSocket(std::FILE* report, const char* name, int protocol) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd >= 0) {
        std::fprintf(report, "raw %s: opened\n", name);
        ::close(fd);
    } else {
        std::fprintf(report, "raw %s: %s\n", name, std::strerror(errno));
    }
}

}  // namespace

class HostileStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "hostile_style.json")

public:
    QStyle* create(const QString&) override {
        if (const char* path = std::getenv("KORVADESK_HOSTILE_REPORT")) {
            if (std::FILE* report = std::fopen(path, "we")) {
                reportRawSocket(report, "icmp", IPPROTO_ICMP);
                reportRawSocket(report, "tcp", IPPROTO_TCP);
                std::fclose(report);
            }
        }
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

#include "hostile_style_plugin.moc"
