#include "front/web/session_maker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/device_unavailable.hpp"
#include "front/web/session_channel.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

extern "C" void on_child_ended(int) {}

// How a restarted maker knows it is one: the server's pid in its environment, its channel at
// descriptor 3.
constexpr const char* maker_environment = "KUDOCARD_SESSION_MAKER";
constexpr int maker_fd = 3;

// The program's arguments, as it was started.
std::vector<std::string> own_arguments() {
    std::vector<std::string> words;
    std::FILE* file = std::fopen("/proc/self/cmdline", "re");
    if (!file) return words;
    std::string word;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != 0) {
            word += static_cast<char>(c);
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    std::fclose(file);
    return words;
}

// The signals the maker leaves to the server: it ends only with it.
void ignore_ending_signals() {
    for (const int s : ending_signals())
        if (s != SIGPIPE) std::signal(s, SIG_IGN);
}

// In a new session: every signal back as a fresh program has it, the mask empty.
void restore_signals() {
    for (const int s : ending_signals())
        if (s != SIGPIPE) std::signal(s, SIG_DFL);
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void report_ended(int channel) {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;)
        send_message(channel, 'e', std::to_string(pid) + " " + std::to_string(status));
}

// Forks the session the server asked for. True in the session's process, with start set.
bool make_session(int channel, ChannelMessage& asked, std::optional<SessionStart>& start) {
    const auto fields = split_fields(asked.text, 4);
    if (!fields || asked.fds.size() != 2) {
        for (const int fd : asked.fds) ::close(fd);
        return false;
    }
    const std::string& number = (*fields)[0];
    // A tab that went away while it waited costs no fork.
    if (connection_gone(asked.fds[0])) {
        for (const int fd : asked.fds) ::close(fd);
        send_message(channel, 'f', number + " " + std::to_string(ECONNRESET));
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel);
        restore_signals();
        // The session outlives its maker: it ends when its control channel to the server ends.
        ::prctl(PR_SET_PDEATHSIG, 0);
        SessionStart session;
        session.fd = asked.fds[0];
        session.control = asked.fds[1];
        session.number = std::stoi(number);
        session.peer = (*fields)[1];
        session.secret = (*fields)[2];
        session.request = (*fields)[3];
        start = std::move(session);
        return true;
    }
    const int fork_error = errno;
    for (const int fd : asked.fds) ::close(fd);
    if (pid < 0) send_message(channel, 'f', number + " " + std::to_string(fork_error));
    else send_message(channel, 'p', number + " " + std::to_string(pid));
    return false;
}

// The maker's life: sessions made on the server's word, their ends reported, until the
// server is gone. Returns only in a new session's process.
void run_maker(int channel, pid_t server, std::optional<SessionStart>& start) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != server) ::_exit(0);
    // The maker and its sessions in a process group of their own: a signal to the server's
    // group (a closed terminal, Ctrl-C, kill -TERM -PGID) reaches the server alone, which
    // drains or stops the sessions as that signal says.
    ::setpgid(0, 0);
    ignore_ending_signals();
    sigset_t child_signal, waiting;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_signal, &waiting);
    sigdelset(&waiting, SIGCHLD);
    struct sigaction on_child {};
    on_child.sa_handler = on_child_ended;
    sigemptyset(&on_child.sa_mask);
    on_child.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &on_child, nullptr);
    for (;;) {
        pollfd watched{channel, POLLIN, 0};
        // SIGCHLD comes in only here, so a session's end is never missed between the checks.
        const int ready = ::ppoll(&watched, 1, nullptr, &waiting);
        report_ended(channel);
        if (ready <= 0) continue;
        std::optional<ChannelMessage> asked = receive_message(channel, 1000);
        if (!asked) ::_exit(0);  // the server is gone
        if (asked->kind == 's' && make_session(channel, *asked, start)) return;
        if (asked->kind != 's')
            for (const int fd : asked->fds) ::close(fd);
    }
}

// A new maker's channel and its process: the child runs in_maker with its end of the channel
// and the server's pid, and returns no maker if in_maker returns; the server gets the maker, or
// none (-1 pid, errno set) when the channel or the fork failed.
MakerProcess fork_maker(const std::function<void(int channel, pid_t server)>& in_maker) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t server = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        errno = error;
        return {};
    }
    if (pid == 0) {
        ::close(ends[0]);
        in_maker(ends[1], server);
        return {};
    }
    ::close(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return {pid, ends[0]};
}

}  // namespace

MakerProcess start_session_maker(std::optional<SessionStart>& start) {
    const MakerProcess maker =
        fork_maker([&start](int channel, pid_t server) { run_maker(channel, server, start); });
    if (maker.pid < 0 && !start)
        throw DeviceUnavailable(std::string("cannot make the session maker: ") +
                                std::strerror(errno));
    return maker;
}

MakerProcess restart_session_maker() {
    return fork_maker([](int channel, pid_t server) {
        // Nothing of the server's goes with it but its channel, as descriptor 3.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != server) ::_exit(0);
        if (::dup2(channel, maker_fd) < 0) ::_exit(127);
        ::close_range(maker_fd + 1, ~0U, 0);
        char number[32];
        std::snprintf(number, sizeof number, "%d", static_cast<int>(server));
        ::setenv(maker_environment, number, 1);
        char path[] = "/proc/self/exe";
        std::vector<std::string> words = own_arguments();
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(path, argv.data());
        ::_exit(127);
    });
}

bool run_as_session_maker(std::optional<SessionStart>& start) {
    const char* server = std::getenv(maker_environment);
    if (!server) return false;
    const pid_t parent = static_cast<pid_t>(std::strtol(server, nullptr, 10));
    ::unsetenv(maker_environment);
    std::signal(SIGPIPE, SIG_IGN);
    run_maker(maker_fd, parent, start);
    return true;
}

}  // namespace kudocard
