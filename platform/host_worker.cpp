// The write-out worker and the program's side of it. The worker is a
// grandchild of the program in a session of its own: it has no terminal, no
// descriptor but its socket and those handed to it, its signals at their
// defaults, and "/" as its directory, so that it holds no mount but those of
// the files it syncs. It is nobody's child to wait for, and it ends when its
// socket closes, after the calls asked before.
#include "host_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallix {
namespace {

struct Message {
    std::uint64_t ticket = 0;  // 0: no reply is wanted
    std::uint32_t call = 0;
    std::int32_t handle = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

struct Reply {
    std::uint64_t ticket = 0;  // 0: the worker's greeting, with its process id
    std::int32_t error = 0;
    std::int32_t unused = 0;
};

struct Outgoing {
    Message message;
    int fd = -1;  // a duplicate handed over with it, closed once sent
};

// One worker process and its socket. Two run: the write-out starts go to
// one of their own, so that they never queue behind a wait.
struct Channel {
    int socket = -1;
    int pid = 0;
    std::deque<Outgoing> outgoing;
    std::unordered_set<std::uint64_t> pending;
};

constexpr int channels = 2;
constexpr int startsChannel = 1;

struct Worker {
    Channel channel[channels];
    bool started = false;
    bool inlineCalls = false;  // no worker could be started: calls are made at once
    std::uint64_t nextTicket = 1;
    int nextHandle = 1;
    std::unordered_map<std::uint64_t, int> done;
    std::unordered_map<int, int> inlineDescriptors;
};

Worker worker;

int retried(int result) { return result == 0 ? 0 : errno; }

// A FUSE daemon may take a directory's sync as done without writing a thing
// (the kernel answers it for a daemon that has none), and some keep their
// file system's tables (a FAT's freed chains) until a file of theirs is
// synced or closed: an empty file made in `directory`, synced and removed,
// has such a daemon write them out. It is never a failure of its own: the
// device's flush after it says whether the device took what it was given,
// and where no file can be made there, the names are on the device already.
int writeOutTables(int directory) {
    static unsigned serial = 0;
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        name = ".tallix-sync-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        fd = openat(directory, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd < 0) return 0;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
    // A removal that fails is tried once more: the name must not stay.
    if (unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) unlinkat(directory, name.c_str(), 0);
    return 0;
}

// One call, as the worker (or the program, without one) makes it.
int makeCall(WorkerCall call, int fd, std::int64_t offset, std::int64_t length) {
    for (;;) {
        int error = 0;
        switch (call) {
        case WorkerCall::startRange:
            error = retried(sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE));
            break;
        case WorkerCall::waitRange:
            error = retried(sync_file_range(
                fd, offset, length, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
            break;
        case WorkerCall::dataSync:
            error = retried(fdatasync(fd));
            break;
        case WorkerCall::fullSync:
            error = retried(fsync(fd));
            break;
        case WorkerCall::fileSystemSync:
            error = retried(syncfs(fd));
            break;
        case WorkerCall::everything:
            sync();
            break;
        case WorkerCall::tablesWriteOut:
            error = writeOutTables(fd);
            break;
        default:
            error = EINVAL;
        }
        if (error != EINTR) return error;
    }
}

[[noreturn]] void serve(int socket) {
    // Nothing of the program's: its signal handlers, blocked signals and
    // descriptors stay with it.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    const int moved = fcntl(socket, F_DUPFD, 10);
    if (moved < 0 || dup2(moved, 3) != 3) _exit(1);
    close_range(4, ~0U, 0);
    const int null = open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard)
        if (null >= 0 && null != standard) dup2(null, standard);
    if (null > 2) close(null);
    if (chdir("/") != 0) _exit(1);
    prctl(PR_SET_NAME, "tallix-sync", 0, 0, 0);
    const int channel = 3;

    Reply greeting;
    greeting.error = static_cast<std::int32_t>(getpid());
    if (send(channel, &greeting, sizeof greeting, MSG_NOSIGNAL) != sizeof greeting) _exit(0);
    std::vector<int> descriptors;
    for (;;) {
        Message message;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec part{&message, sizeof message};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(channel, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got != sizeof message) _exit(0);  // the program has gone
        int handed = -1;
        for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item))
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS)
                std::memcpy(&handed, CMSG_DATA(item), sizeof handed);
        const auto call = static_cast<WorkerCall>(message.call);
        const auto at = static_cast<std::size_t>(message.handle < 0 ? 0 : message.handle);
        int error = 0;
        if (call == WorkerCall::adopt) {
            if (descriptors.size() <= at) descriptors.resize(at + 1, -1);
            descriptors[at] = handed;
            continue;
        }
        if (handed >= 0) close(handed);
        const int fd = at < descriptors.size() ? descriptors[at] : -1;
        if (call == WorkerCall::release) {
            if (fd >= 0) close(fd);
            if (at < descriptors.size()) descriptors[at] = -1;
            if (message.ticket == 0) continue;
        }
        if (call == WorkerCall::release)
            error = 0;
        else if (call != WorkerCall::everything && fd < 0)
            error = EBADF;
        else
            error = makeCall(call, fd, message.offset, message.length);
        if (message.ticket == 0) continue;
        Reply reply;
        reply.ticket = message.ticket;
        reply.error = error;
        if (send(channel, &reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) _exit(0);
    }
}

// Starts a worker: its socket, or -1 where it cannot be started.
int startWorker() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (child == 0) {
        // Its own session, and not the program's child: no terminal's signals
        // reach it, and nothing waits for it.
        setsid();
        const pid_t served = fork();
        if (served != 0) _exit(served < 0 ? 1 : 0);
        serve(pair[1]);
    }
    close(pair[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

void ensureWorker() {
    if (worker.started || worker.inlineCalls) return;
    worker.started = true;
    for (Channel& channel : worker.channel) channel.socket = startWorker();
    if (worker.channel[0].socket < 0) {
        for (Channel& channel : worker.channel)
            if (channel.socket >= 0) close(channel.socket);
        for (Channel& channel : worker.channel) channel.socket = -1;
        worker.inlineCalls = true;
    }
}

// A worker is gone before it replied: what it was asked cannot be known to
// be done, which is a failure of each.
void loseWorker(Channel& channel) {
    for (const std::uint64_t ticket : channel.pending) worker.done[ticket] = EIO;
    channel.pending.clear();
    for (const Outgoing& unsent : channel.outgoing) {
        if (unsent.fd >= 0) close(unsent.fd);
        if (unsent.message.ticket != 0) worker.done[unsent.message.ticket] = EIO;
    }
    channel.outgoing.clear();
    if (channel.socket >= 0) close(channel.socket);
    channel.socket = -1;
    channel.pid = 0;
}

void sendOutgoing(Channel& channel) {
    while (channel.socket >= 0 && !channel.outgoing.empty()) {
        Outgoing& next = channel.outgoing.front();
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        iovec part{&next.message, sizeof next.message};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        if (next.fd >= 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* item = CMSG_FIRSTHDR(&header);
            item->cmsg_level = SOL_SOCKET;
            item->cmsg_type = SCM_RIGHTS;
            item->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(item), &next.fd, sizeof next.fd);
        }
        const ssize_t sent = sendmsg(channel.socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (sent != sizeof next.message) {
            loseWorker(channel);
            return;
        }
        if (next.fd >= 0) close(next.fd);
        channel.outgoing.pop_front();
    }
}

// Takes in every reply there is; whether one came.
bool receiveReplies(Channel& channel) {
    bool any = false;
    while (channel.socket >= 0) {
        Reply reply;
        const ssize_t got = recv(channel.socket, &reply, sizeof reply, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got != sizeof reply) {
            loseWorker(channel);
            return true;
        }
        if (reply.ticket == 0) {
            channel.pid = reply.error;
            continue;
        }
        if (channel.pending.erase(reply.ticket)) worker.done[reply.ticket] = reply.error;
        any = true;
    }
    return any;
}

void send(Channel& channel, const Message& message, int fd) {
    channel.outgoing.push_back({message, fd});
    sendOutgoing(channel);
}

}  // namespace

int workerAdopt(int fd) {
    if (fd < 0) return -1;
    ensureWorker();
    const int handle = worker.nextHandle++;
    if (worker.inlineCalls) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return -1;
        worker.inlineDescriptors[handle] = copy;
        return handle;
    }
    bool any = false;
    for (Channel& channel : worker.channel) {
        if (channel.socket < 0) continue;
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) continue;
        Message message;
        message.call = static_cast<std::uint32_t>(WorkerCall::adopt);
        message.handle = handle;
        send(channel, message, copy);
        any = true;
    }
    return any ? handle : -1;
}

void workerRelease(int handle) {
    if (handle < 0) return;
    if (worker.inlineCalls) {
        if (auto held = worker.inlineDescriptors.find(handle); held != worker.inlineDescriptors.end()) {
            close(held->second);
            worker.inlineDescriptors.erase(held);
        }
        return;
    }
    for (Channel& channel : worker.channel) {
        if (channel.socket < 0) continue;
        Message message;
        message.call = static_cast<std::uint32_t>(WorkerCall::release);
        message.handle = handle;
        send(channel, message, -1);
    }
}

bool workerReleaseNow(int handle, int milliseconds) {
    if (handle < 0) return true;
    if (worker.inlineCalls || !worker.started) {
        workerRelease(handle);
        return true;
    }
    std::vector<WorkerTicket> tickets;
    for (Channel& channel : worker.channel) {
        if (channel.socket < 0) continue;
        Message message;
        message.ticket = worker.nextTicket++;
        message.call = static_cast<std::uint32_t>(WorkerCall::release);
        message.handle = handle;
        channel.pending.insert(message.ticket);
        tickets.push_back(message.ticket);
        send(channel, message, -1);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::erase_if(tickets, [](WorkerTicket ticket) { return workerTake(ticket).has_value(); });
    while (!tickets.empty() && std::chrono::steady_clock::now() < until) {
        workerCollect(10);
        std::erase_if(tickets, [](WorkerTicket ticket) { return workerTake(ticket).has_value(); });
    }
    return tickets.empty();
}

WorkerTicket workerAsk(WorkerCall call, int handle, std::int64_t offset, std::int64_t length) {
    ensureWorker();
    const WorkerTicket ticket = worker.nextTicket++;
    if (worker.inlineCalls) {
        const auto held = worker.inlineDescriptors.find(handle);
        const int fd = held == worker.inlineDescriptors.end() ? -1 : held->second;
        worker.done[ticket] = call != WorkerCall::everything && fd < 0 ? EBADF : makeCall(call, fd, offset, length);
        return ticket;
    }
    Channel* channel = &worker.channel[0];
    if (call == WorkerCall::startRange && worker.channel[startsChannel].socket >= 0)
        channel = &worker.channel[startsChannel];
    if (channel->socket < 0) {
        // Its descriptors went with a worker that was lost.
        worker.done[ticket] = EIO;
        return ticket;
    }
    Message message;
    message.ticket = ticket;
    message.call = static_cast<std::uint32_t>(call);
    message.handle = handle;
    message.offset = offset;
    message.length = length;
    channel->pending.insert(ticket);
    send(*channel, message, -1);
    return ticket;
}

void workerCollect(int milliseconds) {
    bool any = false;
    bool waiting = false;
    pollfd watched[channels];
    for (int at = 0; at < channels; ++at) {
        Channel& channel = worker.channel[at];
        sendOutgoing(channel);
        any = receiveReplies(channel) || any;
        waiting = waiting || !channel.pending.empty();
        watched[at] = {channel.socket,
                       static_cast<short>(POLLIN | (channel.outgoing.empty() ? 0 : POLLOUT)), 0};
    }
    if (any || milliseconds <= 0 || !waiting) return;
    if (poll(watched, channels, milliseconds) <= 0) return;
    for (int at = 0; at < channels; ++at) {
        Channel& channel = worker.channel[at];
        sendOutgoing(channel);
        receiveReplies(channel);
        if (channel.socket >= 0 && (watched[at].revents & (POLLHUP | POLLERR)) && !(watched[at].revents & POLLIN))
            loseWorker(channel);
    }
}

std::optional<int> workerTake(WorkerTicket ticket) {
    const auto found = worker.done.find(ticket);
    if (found == worker.done.end()) return std::nullopt;
    const int error = found->second;
    worker.done.erase(found);
    return error;
}

bool workerPending(WorkerTicket ticket) {
    for (const Channel& channel : worker.channel)
        if (channel.pending.count(ticket) != 0) return true;
    return false;
}

void workerAbandon() {
    for (Channel& channel : worker.channel) {
        for (const Outgoing& unsent : channel.outgoing)
            if (unsent.fd >= 0) close(unsent.fd);
        if (channel.socket >= 0) close(channel.socket);
    }
    for (const auto& [handle, fd] : worker.inlineDescriptors) close(fd);
    // Tickets and handles are never given twice, so that an old one is not
    // taken for a new worker's.
    const std::uint64_t nextTicket = worker.nextTicket;
    const int nextHandle = worker.nextHandle;
    worker = {};
    worker.nextTicket = nextTicket;
    worker.nextHandle = nextHandle;
}

int workerProcess() {
    receiveReplies(worker.channel[0]);
    return worker.channel[0].pid;
}

}  // namespace tallix
