// A network share for the end-to-end tests: a directory served over SFTP by
// an sshd of the test's own on localhost (its own configuration, host key,
// key of the client and a free port, all in the sandbox) and mounted through
// sshfs, the way a user mounts a share. The served directory itself is what
// the server holds, read without the share; the connection can be cut as a
// network that fails cuts it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "stick_support.h"

namespace tallix::e2e::fixtures {

// Every process below `pid`, children before their own children.
inline std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; children >> child;) {
        found.push_back(child);
        for (const pid_t below : descendantsOf(child)) found.push_back(below);
    }
    return found;
}

class SshShare {
public:
    explicit SshShare(const Sandbox& box)
        : served_(box / "SERVED"), directory_(box / "SHARE"), keys_(box / "SSHD") {
        if (geteuid() != 0) {
            problem_ = "an sshd of the test's own serving root and a FUSE mount need root";
            return;
        }
        if (!fs::exists("/dev/fuse")) {
            problem_ = "there is no /dev/fuse here";
            return;
        }
        const auto sshd = findSystemProgram("sshd");
        const auto keygen = findSystemProgram("ssh-keygen");
        const auto sshfs = findSystemProgram("sshfs");
        if (!sshd || !keygen || !sshfs || !findSystemProgram("ssh")) {
            problem_ = "sshd (openssh-server), ssh or sshfs is not installed";
            return;
        }
        fs::create_directories(keys_);
        fs::create_directories(served_);
        fs::create_directories(directory_);
        fs::permissions(keys_, fs::perms::owner_all);
        fs::permissions(served_, fs::perms::all);
        const fs::path hostKey = keys_ / "host_key";
        const fs::path clientKey = keys_ / "client_key";
        if (runQuietly({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", hostKey.string()}) != 0 ||
            runQuietly({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", clientKey.string()}) != 0) {
            problem_ = "ssh-keygen could not make the keys";
            return;
        }
        fs::copy_file(clientKey.string() + ".pub", keys_ / "authorized_keys");
        port_ = freePort();
        if (port_ == 0) {
            problem_ = "no free port on localhost";
            return;
        }
        const fs::path config = keys_ / "sshd_config";
        std::ofstream(config) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << hostKey.string()
                              << "\nAuthorizedKeysFile " << (keys_ / "authorized_keys").string()
                              << "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile none\n"
                                 "Subsystem sftp internal-sftp\nLogLevel ERROR\n";
        // sshd will not start without its privilege separation directory,
        // which the system makes at boot where it runs its own sshd.
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        const std::string log = (keys_ / "sshd.log").string();
        daemon_ = ::fork();
        if (daemon_ == 0) {
            // A test killed for its time takes its server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(sshd->c_str(), sshd->c_str(), "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (daemon_ < 0 || !listening()) {
            problem_ = "the test's own sshd did not start: " + Sandbox::readFile(log);
            return;
        }
        // sshfs in the foreground, as a child of the test's, so that the test
        // ends it and takes its status.
        const std::string options = "port=" + std::to_string(port_) + ",IdentityFile=" + clientKey.string() +
                                    ",IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,"
                                    "UserKnownHostsFile=/dev/null,LogLevel=ERROR";
        const std::string remote = "root@127.0.0.1:" + served_.string();
        client_ = ::fork();
        if (client_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            const int out = ::open(log.c_str(), O_WRONLY | O_APPEND);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(sshfs->c_str(), sshfs->c_str(), "-f", remote.c_str(), directory_.c_str(), "-o", options.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (client_ < 0 || !mountedWithin()) {
            problem_ = "sshfs could not mount the share: " + Sandbox::readFile(log);
            return;
        }
        mounted_ = true;
    }
    ~SshShare() {
        if (mounted_) runQuietly({"/bin/umount", "-l", directory_.string()});
        if (client_ > 0) {
            ::kill(client_, SIGTERM);
            ::waitpid(client_, nullptr, 0);
        }
        if (daemon_ > 0) {
            // The connections' processes first, reaped by the listener
            // before it ends.
            cutConnection();
            for (int k = 0; k < 100 && !descendantsOf(daemon_).empty(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    SshShare(const SshShare&) = delete;
    SshShare& operator=(const SshShare&) = delete;

    const std::string& problem() const { return problem_; }
    // The share as mounted, and the directory the server serves.
    const fs::path& path() const { return directory_; }
    const fs::path& served() const { return served_; }
    fs::path operator/(const std::string& relative) const { return directory_ / relative; }

    // The network fails: every process serving a connection (the sshd of
    // the connection and what it started) is killed; the listener stays.
    void cutConnection() const {
        for (const pid_t pid : descendantsOf(daemon_)) ::kill(pid, SIGKILL);
    }

private:
    static int freePort() {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(socket);
        return port;
    }
    // Whether the share is mounted within a few seconds, sshfs still running.
    bool mountedWithin() {
        // Built in steps: GCC 12 warns of a false overlap in " " + string.
        std::string mountPoint = " ";
        mountPoint += directory_.string();
        mountPoint += ' ';
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::waitpid(client_, nullptr, WNOHANG) == client_) {
                client_ = -1;
                return false;
            }
            if (Sandbox::readFile("/proc/self/mountinfo").find(mountPoint) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Whether the daemon takes connections within a few seconds.
    bool listening() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                return false;
            }
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(socket);
            if (connected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path served_;
    fs::path directory_;
    fs::path keys_;
    int port_ = 0;
    pid_t daemon_ = -1;
    pid_t client_ = -1;
    bool mounted_ = false;
    std::string problem_;
};

}  // namespace tallix::e2e::fixtures
